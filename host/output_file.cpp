// Output files of the test host: resolved and checked first, written beside their target, renamed
// into place last. The Windows build has no links and replaces through the C library.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // outputs beyond 2 GiB from the 32-bit build
#endif

#include "host/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#include <climits>
// WriteSomeAt casts its 64-bit offset to off_t. _FILE_OFFSET_BITS counts only when it is set
// before the first system header, so the build stops here if it did not take effect.
static_assert(sizeof(off_t) == 8, "file offsets beyond 2 GiB");
#endif

namespace zqhost {

namespace {

// 1 MiB. Write flushes as soon as the buffer holds exactly this much, so the space reserved in
// Open is never outgrown.
constexpr size_t kBufferBytes = 1u << 20;

// "a/b.wav" gives "a", "/b.wav" gives "/" and a bare "b.wav" gives ".", so the result can go
// straight to stat or realpath.
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Message(const std::string& path, int code) { return "cannot write " + path + ": " + std::strerror(code); }

const char* KindOf(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
#if !defined(_WIN32)
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
#endif
  return "not a regular file";
}

#if defined(_WIN32)

// Succeeds for an existing regular file, with st filled in, and for a missing name in an existing
// folder. In the second case id->exists is left as it came, so the caller must pass a fresh
// identity.
bool Resolve(const std::string& path, FileIdentity* id, struct stat* st, std::string* error) {
  char full[4096];
  if (_fullpath(full, path.c_str(), sizeof full) == nullptr) {
    *error = Message(path, errno);
    return false;
  }
  id->target = full;
  if (::stat(full, st) == 0) {
    id->exists = true;
    id->device = static_cast<uint64_t>(st->st_dev);
    id->inode = static_cast<uint64_t>(st->st_ino);
    if (!S_ISREG(st->st_mode)) {
      *error = "cannot write " + path + ": it is " + KindOf(st->st_mode) + ", not a regular file";
      return false;
    }
    return true;
  }
  // Only a missing name may become a new output; every other failure of stat is reported.
  if (errno != ENOENT) {
    *error = Message(path, errno);
    return false;
  }
  struct stat folder;
  if (::stat(Folder(full).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    *error = Message(path, ENOENT);
    return false;
  }
  return true;
}

// _O_EXCL makes an existing name fail with EEXIST, on which Open tries the next name. _O_BINARY
// keeps the library from turning each 0x0A byte into two bytes.
int CreateExclusive(const std::string& name) {
  return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
// _write takes an unsigned int, so one call passes on at most 1 GiB; the callers loop over the
// rest.
long long WriteSome(int fd, const uint8_t* bytes, size_t count) {
  return ::_write(fd, bytes, static_cast<unsigned>(count > 0x40000000u ? 0x40000000u : count));
}
// Writing here moves the file position, so it is put back to the end for the appends that follow.
// errno is kept across that seek because the caller reads it after a failed write.
long long WriteSomeAt(int fd, const uint8_t* bytes, size_t count, uint64_t offset) {
  const long long end = ::_lseeki64(fd, 0, SEEK_END);
  if (end < 0 || ::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  const long long n = WriteSome(fd, bytes, count);
  const int code = errno;
  if (::_lseeki64(fd, end, SEEK_SET) < 0) return -1;
  errno = code;
  return n;
}
// The file is closed even when the commit to disk fails, and errno then still tells of the first
// failure.
bool SyncAndClose(int fd, uint32_t, int64_t, int64_t) {
  const bool synced = ::_commit(fd) == 0;
  const int code = errno;
  const bool closed = ::_close(fd) == 0;
  if (!synced) errno = code;
  return synced && closed;
}
bool Replace(const std::string& from, const FileIdentity& to) {
  // The C library's rename does not replace: the old file goes first, once the new one is complete.
  if (to.exists && std::remove(to.target.c_str()) != 0) return false;
  return std::rename(from.c_str(), to.target.c_str()) == 0;
}
// The temporary names then differ by their counter alone, and exclusive creation settles a clash
// with another process.
int ProcessNumber() { return 0; }

#else

std::string LastName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows links one at a time with lstat, so that id->target ends up behind the last link and the
// rename in Commit replaces the file, not the link. On success st describes the existing file, if
// there is one.
bool Resolve(const std::string& path, FileIdentity* id, struct stat* st, std::string* error) {
  std::string p = path;
  for (int links = 0;; ++links) {
    // A chain of 40 links still resolves; a 41st, or a loop, ends in ELOOP.
    if (links > 40) {
      *error = Message(path, ELOOP);
      return false;
    }
    if (::lstat(p.c_str(), st) != 0) {
      // A missing name is a new output, also when a link led to it. A missing folder gives ENOENT
      // too and is caught by realpath below.
      if (errno != ENOENT) {
        *error = Message(path, errno);
        return false;
      }
      id->exists = false;
      break;
    }
    if (S_ISLNK(st->st_mode)) {
      // Written through: the link's target is the output.
      char target[PATH_MAX];
      // readlink adds no terminating zero, so the string below is built from the length n.
      const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
      if (n <= 0) {
        *error = Message(path, n < 0 ? errno : ENOENT);
        return false;
      }
      const std::string link(target, static_cast<size_t>(n));
      // A relative link counts from the folder that holds it: "out/a.wav" pointing to "../b.wav"
      // becomes "out/../b.wav".
      p = link[0] == '/' ? link : Folder(p) + "/" + link;
      continue;
    }
    if (!S_ISREG(st->st_mode)) {
      *error = "cannot write " + path + ": it is " + KindOf(st->st_mode) + ", not a regular file";
      return false;
    }
    id->exists = true;
    id->device = static_cast<uint64_t>(st->st_dev);
    id->inode = static_cast<uint64_t>(st->st_ino);
    break;
  }
  const std::string name = LastName(p);
  // A path that ends in a slash leaves an empty last name.
  if (name.empty() || name == "." || name == "..") {
    *error = "cannot write " + path + ": it names a folder, not a file";
    return false;
  }
  char folder[PATH_MAX];
  // Only the folder is resolved, since realpath fails on a file that does not exist yet.
  if (::realpath(Folder(p).c_str(), folder) == nullptr) {
    *error = Message(path, errno);
    return false;
  }
  const std::string dir = folder;
  // In the root folder the prefix is dropped, giving "/b.wav" and not "//b.wav".
  id->target = (dir == "/" ? std::string() : dir) + "/" + name;
  // Creating and renaming the temporary file needs write and search rights on the folder. The
  // rename would also replace a read-only target, so the target's own write permission is asked
  // for separately.
  if (::access(folder, W_OK | X_OK) != 0 || (id->exists && ::access(id->target.c_str(), W_OK) != 0)) {
    *error = Message(path, errno);
    return false;
  }
  return true;
}

// Mode 0666 less the umask is what a new output keeps, because SyncAndClose changes the mode only
// when a file is being replaced.
int CreateExclusive(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
long long WriteSome(int fd, const uint8_t* bytes, size_t count) { return ::write(fd, bytes, count); }
// pwrite leaves the file position alone, so later appends go on at the end.
long long WriteSomeAt(int fd, const uint8_t* bytes, size_t count, uint64_t offset) {
  return ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
}
// An owner of -1 means that no file is replaced, and the mode is then left alone.
bool SyncAndClose(int fd, uint32_t mode, int64_t owner, int64_t group) {
  if (owner >= 0) {
    // The replaced file's owner, group and permissions carry over where the system allows.
    if (::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0)
      errno = 0;
    // This comes after fchown, which can clear the set-user and set-group bits. A refusal is not a
    // failure of the output.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) errno = 0;
  }
  // The data reaches the disk before Commit renames the file; otherwise a crash could leave the
  // target's name on incomplete contents.
  const bool synced = ::fsync(fd) == 0;
  const int code = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced) errno = code;
  return synced && closed;
}
bool Replace(const std::string& from, const FileIdentity& to) {
  return std::rename(from.c_str(), to.target.c_str()) == 0;
}
int ProcessNumber() { return static_cast<int>(::getpid()); }

#endif

// Shared by all outputs of the process, so two files open at once never get the same number.
std::atomic<unsigned> g_temporaries{0};

}  // namespace

// Device and inode also match two hard links with different paths. Where both inodes are 0, as the
// Windows C library reports them, the resolved paths decide.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists && (a.inode != 0 || b.inode != 0)) return a.device == b.device && a.inode == b.inode;
  return a.target == b.target;
}

// stat follows links, so the identity is that of the file behind them. If the full path cannot be
// found, target holds the path as given.
bool IdentifyExisting(const std::string& path, FileIdentity* identity, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  identity->exists = true;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
#if defined(_WIN32)
  char full[4096];
  identity->target = _fullpath(full, path.c_str(), sizeof full) != nullptr ? full : path;
#else
  char full[PATH_MAX];
  identity->target = ::realpath(path.c_str(), full) != nullptr ? full : path;
#endif
  return true;
}

OutputFile::~OutputFile() { Discard(); }

// Keeps the first message, so a later call on a failed output does not hide the cause. Code 0
// means there is no system error to name. The result is false, for callers to return directly.
bool OutputFile::Fail(const std::string& what, int code) {
  if (!failed_) error_ = code != 0 ? Message(what, code) : "cannot write " + what;
  failed_ = true;
  return false;
}

// May be called again on a used object: a temporary file still held is removed and all state
// starts afresh. A failure is remembered, so Open and Write refuse afterwards.
bool OutputFile::Prepare(const std::string& path, std::string* error) {
  Discard();
  path_ = path;
  identity_ = FileIdentity();
  mode_ = 0;
  owner_ = group_ = -1;
  failed_ = false;
  error_.clear();
  struct stat st;
  std::memset(&st, 0, sizeof st);
  std::string message = "an output needs a file name";
  if (!path.empty() && Resolve(path, &identity_, &st, &message)) {
    if (identity_.exists) {
      // Drops the file type and keeps the permission, set-id and sticky bits, which is what fchmod
      // takes.
      mode_ = static_cast<uint32_t>(st.st_mode) & 07777u;
#if !defined(_WIN32)
      owner_ = static_cast<int64_t>(st.st_uid);
      group_ = static_cast<int64_t>(st.st_gid);
#endif
    }
    return true;
  }
  failed_ = true;
  error_ = message;
  if (error != nullptr) *error = message;
  return false;
}

// Needs a successful Prepare. The temporary file shares the target's folder, so the rename in
// Commit stays within one file system.
bool OutputFile::Open(std::string* error) {
  if (failed_ || identity_.target.empty()) {
    if (error != nullptr) *error = error_.empty() ? "cannot write " + path_ : error_;
    return false;
  }
  const int pid = ProcessNumber();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    // Process 500 with counter 0 gives "song.wav.part-1f4-0".
    std::snprintf(suffix, sizeof suffix, ".part-%x-%x", static_cast<unsigned>(pid), g_temporaries.fetch_add(1));
    const std::string name = identity_.target + suffix;
    fd_ = CreateExclusive(name);
    if (fd_ >= 0) {
      temporary_ = name;
      buffer_.clear();
      buffer_.reserve(kBufferBytes);
      size_ = 0;
      return true;
    }
    // Another name helps only when this one was taken; a full disk or a missing right would fail
    // each time.
    if (errno != EEXIST) break;
  }
  Fail(path_, errno);
  if (error != nullptr) *error = error_;
  return false;
}

// size_ counts bytes as they enter the buffer, not as they reach the file. With 1048570 bytes
// buffered, a write of 10 copies 6, flushes the full buffer and then copies the other 4.
bool OutputFile::Write(const void* bytes, size_t count) {
  if (failed_ || fd_ < 0) return Fail(path_, 0);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const size_t room = kBufferBytes - buffer_.size();
    const size_t n = count < room ? count : room;
    buffer_.insert(buffer_.end(), b, b + n);
    b += n;
    count -= n;
    size_ += n;
    if (buffer_.size() == kBufferBytes && !Flush()) return false;
  }
  return true;
}

// The system may take fewer bytes than offered, so the loop goes on from done. A write that takes
// nothing without an error is reported as a full disk, as it would otherwise loop for ever.
bool OutputFile::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const long long n = WriteSome(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(path_, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* bytes, size_t count) {
  if (failed_ || fd_ < 0) return Fail(path_, 0);
  if (offset + count > size_) return Fail(path_, EINVAL);
  // The bytes to overwrite may still be in the buffer, and flushing them later would append them
  // after this write. size_ does not change here.
  if (!Flush()) return false;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < count) {
    const long long n = WriteSomeAt(fd_, b + done, count - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(path_, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Finish() {
  if (failed_ || fd_ < 0) return Fail(path_, 0);
  if (!Flush()) return false;
  const int fd = fd_;
  // Cleared before the close, which gives up the descriptor even if it fails; Discard must not
  // close the number a second time.
  fd_ = -1;
  if (!SyncAndClose(fd, mode_, owner_, group_)) return Fail(path_, errno);
  return true;
}

// Needs Finish first, which leaves fd_ at -1.
bool OutputFile::Commit() {
  if (failed_ || fd_ >= 0 || temporary_.empty()) return Fail(path_, 0);
  if (!Replace(temporary_, identity_)) return Fail(path_, errno);
  // From here on Discard, and so the destructor, has nothing to remove.
  temporary_.clear();
  return true;
}

// Works in any state and may be repeated. The file is closed before it is removed, because Windows
// does not delete a file opened this way.
void OutputFile::Discard() {
  if (fd_ >= 0) {
#if defined(_WIN32)
    ::_close(fd_);
#else
    ::close(fd_);
#endif
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
}

}  // namespace zqhost
