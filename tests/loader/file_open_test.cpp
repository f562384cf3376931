// Opening files through the platform layer, as the instrument reader (and the pattern files)
// meet them: a regular file (a file on a disk) opens; a FIFO, a device, a directory or a pipe is
// refused at once and never waited on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Names of this process in the temporary folder.
std::string TempPath(const std::string& name) {
#if defined(_WIN32)
  const std::string pid = std::to_string(GetCurrentProcessId());
#else
  const std::string pid = std::to_string(getpid());
#endif
  return (fs::temp_directory_path() / ("zq_open_" + pid + "_" + name)).string();
}

// Removes the names a test made when it ends.
struct MadeNames {
  ~MadeNames() {
    std::error_code ec;
    for (const std::string& p : paths) fs::remove_all(p, ec);
  }
  const std::string& operator()(const std::string& path) { return paths.emplace_back(path); }
  std::vector<std::string> paths;
};

std::string RegularFile(const std::string& name, const std::string& content) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

struct OpenCase {
  std::string path;
  bool opens;
  const char* what;
};

#if !defined(_WIN32)
// Opens the other end of a FIFO (flags: O_WRONLY or O_RDONLY) over and over, without blocking,
// until told to stop: an open of this end that waits for the other end is let go, so it shows
// as a failed expectation instead of a test that never ends.
class FifoKnocking {
 public:
  FifoKnocking(const std::string& path, int flags)
      : thread_([this, path, flags] {
          while (!stop_.load()) {
            const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::yield();
          }
        }) {}
  ~FifoKnocking() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
#endif

TEST(FileOpening, OnlyRegularFilesOpenForReading) {
  MadeNames made;
  const std::string file = made(RegularFile("regular.ZQi", "ZQik"));
  const std::string dir = made(TempPath("folder"));
  fs::create_directories(dir);
  std::vector<OpenCase> cases = {
      {file, true, "regular file"},
      {dir, false, "directory"},
      {TempPath("missing.ZQi"), false, "missing file"},
      {"", false, "empty path"},
  };
#if defined(_WIN32)
  const char* pipeName = "\\\\.\\pipe\\zq_open_test";
  const HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  cases.push_back({pipeName, false, "named pipe"});
  cases.push_back({"NUL", false, "device name"});
  cases.push_back({"\\\\.\\NUL", false, "device path"});
#else
  const std::string link = made(TempPath("link.ZQi"));
  fs::remove(link);
  fs::create_symlink(file, link);
  cases.push_back({link, true, "symbolic link to a regular file"});
  const std::string fifo = made(TempPath("fifo.ZQi"));
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, false, "FIFO without a writer"});
  cases.push_back({"/dev/null", false, "character device"});
  FifoKnocking writer(fifo, O_WRONLY);
#endif
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::FileHandle h = platform::FileOpenRead(c.path.c_str());
    EXPECT_EQ(h != platform::kFileError, c.opens);
    if (h == platform::kFileError) continue;
    if (!c.opens) {
      platform::FileClose(h);  // never read: a pipe would wait for data for good
      continue;
    }
    char magic[4] = {};
    EXPECT_EQ(platform::FileRead(h, magic, 4), 4) << "an opened file reads as any file";
    EXPECT_EQ(std::memcmp(magic, "ZQik", 4), 0);
    platform::FileClose(h);
  }
#if defined(_WIN32)
  CloseHandle(pipe);
#endif
}

TEST(FileOpening, OnlyRegularFilesAreCreatedOrReplaced) {
  MadeNames made;
  const std::string fresh = made(TempPath("fresh.pat"));
  fs::remove(fresh);
  const std::string existing = made(RegularFile("existing.pat", "old content"));
  const std::string dir = made(TempPath("folder"));
  fs::create_directories(dir);
  std::vector<OpenCase> cases = {
      {fresh, true, "new name"},
      {existing, true, "existing regular file"},
      {dir, false, "directory"},
  };
#if defined(_WIN32)
  cases.push_back({"NUL", false, "device name"});
#else
  const std::string fifo = made(TempPath("fifo.pat"));
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, false, "FIFO"});
  cases.push_back({"/dev/null", false, "character device"});
  FifoKnocking reader(fifo, O_RDONLY);
#endif
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::FileHandle h = platform::FileCreate(c.path.c_str());
    EXPECT_EQ(h != platform::kFileError, c.opens);
    if (h == platform::kFileError) continue;
    if (!c.opens) {
      platform::FileClose(h);
      continue;
    }
    EXPECT_EQ(platform::FileWrite(h, "ZQp6", 4), 4);
    platform::FileClose(h);
    EXPECT_EQ(fs::file_size(c.path), 4u) << "created or emptied, then written";
  }
#if !defined(_WIN32)
  EXPECT_TRUE(fs::is_fifo(fifo)) << "a refused name is left as it was";
#endif
}

}  // namespace
