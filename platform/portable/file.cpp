// Portable backend of the file calls: POSIX open, read, lseek, close.
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

FileHandle FileOpenRead(const char* path) {
  if (path == nullptr) return kFileError;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kFileError : static_cast<FileHandle>(fd);
}

int32_t FileRead(FileHandle file, void* buffer, uint32_t count) {
  const ssize_t n = ::read(file, buffer, count);
  return n < 0 ? -1 : static_cast<int32_t>(n);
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

}  // namespace platform
