// An output file of the test host: checked before anything is written, filled in a temporary
// file beside its target, and put in place only when the caller says every output is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqhost {

// Which file a path names, after following symbolic links.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string target;  // the resolved path (its folder resolved, for a new name)
};

// Whether two identities name the same file: the same device and inode when both exist, the
// same resolved path when both are new names.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// The identity of an existing file that is read (the patch); false when it cannot be found.
bool IdentifyExisting(const std::string& path, FileIdentity* identity, std::string* error);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an output never committed is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Follows path through symbolic links to what it names and checks that this is an existing
  // regular file the user may write, or a new name in an existing folder. Nothing is created.
  bool Prepare(const std::string& path, std::string* error);
  const FileIdentity& identity() const { return identity_; }
  const std::string& path() const { return path_; }  // as the user gave it

  // Creates the temporary file beside the target (never an existing name).
  bool Open(std::string* error);
  const std::string& temporary() const { return temporary_; }

  // Appends bytes (buffered); false after the first failure, whose message stays in error().
  bool Write(const void* bytes, size_t count);
  // Overwrites bytes already written at offset (a header whose sizes are known at the end).
  bool WriteAt(uint64_t offset, const void* bytes, size_t count);
  uint64_t size() const { return size_; }

  // Writes what is buffered, gives the file the target's permissions, has the data reach the
  // disk and closes it; after this the file only waits for Commit.
  bool Finish();
  // Puts the finished file in place of the target (the link, if the path was one, stays).
  bool Commit();
  // Removes the temporary file, if there is one.
  void Discard();

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what, int code);
  bool Flush();

  std::string path_;
  FileIdentity identity_;
  uint32_t mode_ = 0;   // the existing target's permission bits
  int64_t owner_ = -1;  // and its owner and group, kept where the system lets us
  int64_t group_ = -1;
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
  uint64_t size_ = 0;
  std::string error_;
};

}  // namespace zqhost
