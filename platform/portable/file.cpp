// Portable backend of the file calls: POSIX open, read, write, lseek, close, unlink; only regular
// files are opened.
#include "platform/file.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Keeps fd only when it is a regular file (a symbolic link counts as what it names), and then
// in blocking mode again; anything else (a FIFO, a device, a directory, a socket) is closed.
FileHandle KeepRegularFile(int fd) {
  if (fd < 0) return kFileError;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kFileError;
  }
  return static_cast<FileHandle>(fd);
}

}  // namespace

FileHandle FileOpenRead(const char* path) {
  if (path == nullptr) return kFileError;
  // Opened without blocking: a FIFO would otherwise wait for a writer for good (in the audio
  // thread when the loader loads "Immediate").
  return KeepRegularFile(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

namespace {
std::atomic<int64_t> read_failure{-1};

// count, cut in front of the failing offset for a read from offset on; -1 when nothing is left.
int64_t AllowedRead(int64_t offset, uint32_t count) {
  const int64_t failAt = read_failure.load();
  if (failAt < 0 || offset + count <= failAt) return count;
  return offset < failAt ? failAt - offset : -1;
}
}  // namespace

void SetFileReadFailure(int64_t failAt) { read_failure.store(failAt); }

int32_t FileRead(FileHandle file, void* buffer, uint32_t count) {
  if (read_failure.load() >= 0) {
    const int64_t allowed = AllowedRead(::lseek(file, 0, SEEK_CUR), count);
    if (allowed < 0) return -1;
    count = static_cast<uint32_t>(allowed);
  }
  const ssize_t n = ::read(file, buffer, count);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t FileReadAt(FileHandle file, int32_t offset, void* buffer, uint32_t count) {
  if (offset < 0) return -1;
  const int64_t allowed = AllowedRead(offset, count);
  if (allowed < 0) return -1;
  const ssize_t n = ::pread(file, buffer, static_cast<size_t>(allowed), offset);
  if (n < 0) return -1;
  // The file position goes behind the bytes read, as on Win32, so that a caller that forgets to
  // seek before it reads in order again fails here too.
  ::lseek(file, offset + n, SEEK_SET);
  return static_cast<int32_t>(n);
}

int32_t FileSeek(FileHandle file, int32_t offset, SeekOrigin origin) {
  const int whence = origin == kSeekBegin ? SEEK_SET : (origin == kSeekCurrent ? SEEK_CUR : SEEK_END);
  const off_t position = ::lseek(file, offset, whence);
  if (position < 0 || position > 0x7FFFFFFF) return -1;
  return static_cast<int32_t>(position);
}

void FileClose(FileHandle file) {
  if (file >= 0) ::close(file);
}

namespace {
std::atomic<int64_t> write_limit{-1};
}  // namespace

void SetFileWriteLimit(int64_t limit) { write_limit.store(limit); }

FileHandle FileCreate(const char* path) {
  if (path == nullptr) return kFileError;
  // As FileOpenRead: a FIFO never makes the call wait, and only a regular file is written.
  return KeepRegularFile(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
}

int32_t FileWrite(FileHandle file, const void* buffer, uint32_t count) {
  uint32_t allowed = count;
  const int64_t limit = write_limit.load();
  if (limit >= 0 && static_cast<int64_t>(allowed) > limit) allowed = static_cast<uint32_t>(limit);
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(file, bytes + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (limit >= 0) write_limit.store(limit - static_cast<int64_t>(done));
  return static_cast<int32_t>(done);
}

bool FileDelete(const char* path) { return path != nullptr && ::unlink(path) == 0; }

}  // namespace platform
