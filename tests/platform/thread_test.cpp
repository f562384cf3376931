// The platform thread and the positional file read: pthreads and pread on Linux, CreateThread
// and ReadFile under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"

namespace {

struct Work {
  std::thread::id ranIn;
  std::vector<uint32_t> values;  // written by the thread, read after the join
};

void Fill(void* argument) {
  Work& work = *static_cast<Work*>(argument);
  work.ranIn = std::this_thread::get_id();
  for (uint32_t i = 0; i < work.values.size(); ++i) work.values[i] = i * 2654435761u;
}

TEST(PlatformThread, RunsInAnotherThreadAndItsWritesAreSeenAfterTheJoin) {
  platform::Thread thread;
  for (int round = 0; round < 3; ++round) {  // one object starts a thread again after a join
    Work work;
    work.values.assign(100000, 0);
    ASSERT_TRUE(thread.Start(&Fill, &work));
    EXPECT_FALSE(thread.Start(&Fill, &work)) << "a second start before the join";
    thread.Join();
    thread.Join();  // a join without a running thread does nothing
    EXPECT_NE(work.ranIn, std::this_thread::get_id());
    for (uint32_t i = 0; i < work.values.size(); ++i) ASSERT_EQ(work.values[i], i * 2654435761u) << i;
  }
  EXPECT_FALSE(thread.Start(nullptr, nullptr));
}

// A file of pseudo-random bytes, removed at the end of the scope.
struct RandomFile {
  std::string path;
  std::vector<uint8_t> bytes;
  explicit RandomFile(size_t size) {
    path = (std::filesystem::temp_directory_path() / ("zq_read_at_" + std::to_string(std::random_device{}()))).string();
    bytes.resize(size);
    uint32_t x = 7;
    for (uint8_t& b : bytes) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, size, f), size);
      std::fclose(f);
    }
  }
  ~RandomFile() { std::remove(path.c_str()); }
};

TEST(PlatformFile, ReadAtReadsFromItsOffsetAlsoFromTwoThreadsAtOnce) {
  const RandomFile file(1 << 20);
  const platform::FileHandle h = platform::FileOpenRead(file.path.c_str());
  ASSERT_NE(h, platform::kFileError);
  struct Reader {
    platform::FileHandle file;
    const std::vector<uint8_t>* expected;
    uint32_t first;
    int mismatches = 0;
  };
  // Each thread reads every other 4 KiB piece at odd offsets and checks it.
  auto read = [](void* argument) {
    Reader& r = *static_cast<Reader*>(argument);
    std::vector<uint8_t> buffer(4096);
    for (uint32_t at = r.first; at + 4096 <= r.expected->size(); at += 8192 + 3) {
      if (platform::FileReadAt(r.file, int32_t(at), buffer.data(), 4096) != 4096 ||
          !std::equal(buffer.begin(), buffer.end(), r.expected->begin() + at))
        ++r.mismatches;
    }
  };
  Reader a{h, &file.bytes, 1}, b{h, &file.bytes, 4097};
  platform::Thread other;
  ASSERT_TRUE(other.Start(read, &b));
  read(&a);
  other.Join();
  EXPECT_EQ(a.mismatches, 0);
  EXPECT_EQ(b.mismatches, 0);
  // Near and past the end: what is there, then nothing.
  uint8_t tail[16];
  EXPECT_EQ(platform::FileReadAt(h, int32_t(file.bytes.size() - 5), tail, 16), 5);
  EXPECT_EQ(tail[4], file.bytes.back());
  EXPECT_EQ(platform::FileReadAt(h, int32_t(file.bytes.size()), tail, 16), 0);
  EXPECT_EQ(platform::FileReadAt(h, -1, tail, 16), -1);
  // A caller that goes on reading in order seeks first.
  ASSERT_EQ(platform::FileSeek(h, 10, platform::kSeekBegin), 10);
  EXPECT_EQ(platform::FileRead(h, tail, 1), 1);
  EXPECT_EQ(tail[0], file.bytes[10]);
  platform::FileClose(h);
}

#if !defined(_WIN32)
TEST(PlatformFile, ReadFailureStopsEveryReadAtItsOffset) {
  const RandomFile file(100000);
  const platform::FileHandle h = platform::FileOpenRead(file.path.c_str());
  ASSERT_NE(h, platform::kFileError);
  std::vector<uint8_t> buffer(1000);
  platform::SetFileReadFailure(5000);
  EXPECT_EQ(platform::FileReadAt(h, 4500, buffer.data(), 1000), 500) << "the bytes in front of it";
  EXPECT_EQ(buffer[499], file.bytes[4999]);
  EXPECT_EQ(platform::FileReadAt(h, 5000, buffer.data(), 1000), -1);
  EXPECT_EQ(platform::FileReadAt(h, 3000, buffer.data(), 1000), 1000);
  ASSERT_EQ(platform::FileSeek(h, 4800, platform::kSeekBegin), 4800);
  EXPECT_EQ(platform::FileRead(h, buffer.data(), 1000), 200);
  EXPECT_EQ(platform::FileRead(h, buffer.data(), 1000), -1);
  platform::SetFileReadFailure(-1);
  EXPECT_EQ(platform::FileRead(h, buffer.data(), 1000), 1000);
  EXPECT_EQ(buffer[0], file.bytes[5000]);
  platform::FileClose(h);
}
#endif

}  // namespace
