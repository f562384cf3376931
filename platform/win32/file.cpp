// Win32 backend of the file calls: KERNEL32 _lopen, _lcreat, _lread, _lwrite, _llseek, _lclose, DeleteFileA;
// only files on a disk are kept open.
#include "platform/file.h"

#include <windows.h>

#include "platform/mutex.h"

namespace platform {

namespace {

// Keeps an opened file only when it is a file on a disk: device names ("CON", "NUL", "COM1",
// "\\.\..."), pipes and directories are closed and refused.
FileHandle KeepDiskFile(HFILE file) {
  if (file == HFILE_ERROR) return kFileError;
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    _lclose(file);
    return kFileError;
  }
  return static_cast<FileHandle>(file);
}

}  // namespace

FileHandle FileOpenRead(const char* path) {
  if (path == nullptr) return kFileError;
  return KeepDiskFile(_lopen(path, OF_READ));
}

int32_t FileRead(FileHandle file, void* buffer, uint32_t count) {
  const UINT n = _lread(static_cast<HFILE>(file), buffer, count);
  return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(n);
}

namespace {
// Positional reads are a seek and a read of the file's own position, one thread at a time (a
// ReadFile at an offset costs several times an _lread under Wine, and a synchronous handle
// takes one read at a time anyway).
Mutex g_positional_reads;
}  // namespace

int32_t FileReadAt(FileHandle file, int32_t offset, void* buffer, uint32_t count) {
  if (offset < 0) return -1;
  MutexLock hold(g_positional_reads);
  if (_llseek(static_cast<HFILE>(file), offset, FILE_BEGIN) != offset) return -1;
  const UINT n = _lread(static_cast<HFILE>(file), buffer, count);
  return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(n);
}

int32_t FileSeek(FileHandle file, int32_t offset, SeekOrigin origin) {
  const LONG position = _llseek(static_cast<HFILE>(file), offset, static_cast<int>(origin));
  return position == HFILE_ERROR ? -1 : static_cast<int32_t>(position);
}

void FileClose(FileHandle file) { _lclose(static_cast<HFILE>(file)); }

FileHandle FileCreate(const char* path) {
  if (path == nullptr) return kFileError;
  return KeepDiskFile(_lcreat(path, 0));
}

int32_t FileWrite(FileHandle file, const void* buffer, uint32_t count) {
  const UINT n = _lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(buffer), count);
  return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(n);
}

bool FileDelete(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

}  // namespace platform
