// File calls of the instrument reader (and, later, the pattern files), in the Windows
// _lopen/_lread/_llseek/_lclose shape.
#pragma once

#include <cstdint>

namespace platform {

typedef int32_t FileHandle;
constexpr FileHandle kFileError = -1;  // HFILE_ERROR

enum SeekOrigin : int32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Opens an existing file for reading; kFileError when it cannot be opened.
FileHandle FileOpenRead(const char* path);
// Reads up to count bytes; answers the bytes read, or -1 on error.
int32_t FileRead(FileHandle file, void* buffer, uint32_t count);
// Reads up to count bytes from the file's byte offset on; answers the bytes read, or -1 on error.
// Two threads may read one file this way at once. It does not read at the file position, and
// moves it behind the bytes read (with several threads, behind one of their reads): a caller that
// goes on with FileRead seeks first.
int32_t FileReadAt(FileHandle file, int32_t offset, void* buffer, uint32_t count);
// Whether two threads reading parts of one file with FileReadAt get through it faster than one
// thread: POSIX pread calls run side by side; the Win32 backend's take turns (and under Wine a
// read at an offset costs more than a read in order), so work split in two gains nothing there.
#if defined(_WIN32)
constexpr bool kReadsAtOffsetsOverlap = false;
#else
constexpr bool kReadsAtOffsetsOverlap = true;
#endif
// Moves the file position; answers the new position, or -1 on error.
int32_t FileSeek(FileHandle file, int32_t offset, SeekOrigin origin);
void FileClose(FileHandle file);

// Creates a file for writing with normal attributes; an existing file is replaced (emptied).
// kFileError when it cannot be created.
FileHandle FileCreate(const char* path);
// Writes count bytes; answers the bytes written, or -1 on error. Fewer than count means the
// write failed part way (a full disk).
int32_t FileWrite(FileHandle file, const void* buffer, uint32_t count);
// Removes a file; false when it could not be removed.
bool FileDelete(const char* path);

#if !defined(_WIN32)
// Portable backend only, for tests: after limit more bytes every FileWrite writes short (as on a
// full disk); a negative limit (the default) writes everything.
void SetFileWriteLimit(int64_t limit);
// Portable backend only, for tests: every read (FileRead, FileReadAt) of a file that reaches the
// byte offset failAt delivers the bytes in front of it only, or fails (-1) when there are none,
// as a disk that cannot read from there on; a negative failAt (the default) reads everything.
void SetFileReadFailure(int64_t failAt);
#endif

}  // namespace platform
