// Loader benchmarks (run by hand, not a test):
//   loader_bench [folder]   (default: the temporary folder; needs about 200 MB there)
// 1. loadInstrument of about 64 MB of 16-bit stereo and of 24-bit stereo data, page-cached, into
//    both storages, beside the throughput of reading the same file into memory.
// 2. The idle process call of a loader instance with nothing to do.
// 3. The process's resident memory over many reloads of one instrument.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/instrument/layout.h"
#include "host/test_host.h"
#include "instrument_loader/instrument_reader.h"
#include "platform/file.h"
#include "bench/bench_report.h"

using namespace zq::instrument;

namespace {

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A zone instrument of 16 stereo entries of bits-per-sample data, about totalBytes in all.
std::string MakeInstrument(const std::string& folder, int bits, size_t totalBytes) {
  const std::string path = folder + "/zq_bench_" + std::to_string(bits) + ".ZQi";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  std::vector<uint8_t> head;
  Tag(head, "ZQik");
  head.resize(4 + kZoneHeaderBytes, 0);
  std::fwrite(head.data(), 1, head.size(), f);
  const int entries = 16;
  const uint32_t bytesPerFrame = 2 * bits / 8;
  const uint32_t dataBytes = uint32_t(totalBytes / entries) / bytesPerFrame * bytesPerFrame;
  std::vector<uint8_t> data(dataBytes);
  uint32_t x = 12345;
  for (uint32_t i = 0; i < dataBytes; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = uint8_t(x >> 24);
  }
  for (int e = 0; e < entries; ++e) {
    std::vector<uint8_t> b;
    Tag(b, "ZQWv"); Put32(b, 1); Tag(b, "Info");
    Tag(b, "fmt "); Put32(b, 16); Put16(b, 1); Put16(b, 2); Put32(b, 44100); Put32(b, 44100 * bytesPerFrame);
    Put16(b, bytesPerFrame); Put16(b, bits);
    Tag(b, "data"); Put32(b, dataBytes);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
  }
  std::vector<uint8_t> end;
  Tag(end, "ZQWv"); Put32(end, 0xFFFFFFFFu); Tag(end, "Info");
  std::fwrite(end.data(), 1, end.size(), f);
  std::fclose(f);
  return path;
}

struct Blocks {
  IdentityBlock identity{};
  std::vector<SlotInfo> slots = std::vector<SlotInfo>(kSlotRecordCount);
  std::vector<uint32_t> buffers = std::vector<uint32_t>(kBufferElements, 0);
  std::vector<char> names = std::vector<char>(size_t(kSlotCount) * kTextBytes, 0);
  char file[kTextBytes] = {};
  InstrumentBlock instrument{};
  ~Blocks() { zq::loader::FreeSampleAreas(buffers.data()); }
};

// Reads the whole file into newly allocated memory, as a program reading a file would.
double PlainRead(const std::string& path) {
  const auto t0 = Clock::now();
  platform::FileHandle h = platform::FileOpenRead(path.c_str());
  const int32_t size = platform::FileSeek(h, 0, platform::kSeekEnd);
  platform::FileSeek(h, 0, platform::kSeekBegin);
  uint8_t* memory = static_cast<uint8_t*>(std::malloc(size_t(size)));
  uint32_t got = 0;
  while (memory != nullptr && got < uint32_t(size)) {
    const int32_t n = platform::FileRead(h, memory + got, std::min<uint32_t>(1u << 20, uint32_t(size) - got));
    if (n <= 0) break;
    got += uint32_t(n);
  }
  platform::FileClose(h);
  const double t = Seconds(t0, Clock::now());
  std::free(memory);
  return t;
}

double Load(const std::string& path, Blocks& b, int32_t storage) {
  std::strncpy(b.file, path.c_str(), sizeof b.file - 1);
  zq::loader::LoadRequest q{b.file, b.slots.data(), b.buffers.data(), 0.0f, 44100.0f, 1, 1, b.names.data(),
                            &b.identity, &b.instrument, storage};
  const auto t0 = Clock::now();
  zq::loader::LoadLock().store(zq::loader::kLockClaimed);
  const int32_t result = zq::loader::loadInstrument(q);
  const double t = Seconds(t0, Clock::now());
  if (result != 0) std::printf("  (load failed)\n");
  zq::loader::FreeSampleAreas(b.buffers.data());
  return t;
}

long ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const bool quick = argc > 2 && std::strcmp(argv[2], "quick") == 0;  // 16-bit into 32-bit storage only
  const size_t total = size_t(64) << 20;
  for (int bits : {16, 24}) {
    if (quick && bits != 16) break;
    const std::string path = MakeInstrument(folder, bits, total);
    if (path.empty()) return 1;
    const double mb = double(std::filesystem::file_size(path)) / (1 << 20);
    double bestRead = 1e9, bestFloat = 1e9, best16 = 1e9;
    Blocks b;
    for (int i = 0; i < 5; ++i) {
      bestRead = std::min(bestRead, PlainRead(path));
      bestFloat = std::min(bestFloat, Load(path, b, 0));
      if (!quick) best16 = std::min(best16, Load(path, b, 1));
    }
    std::printf("%d-bit stereo, %.1f MB: plain read into new memory %.0f MB/s; load into 32-bit storage %.0f MB/s (%.0f%%); "
                "into 16-bit storage %.0f MB/s (%.0f%%)\n",
                bits, mb, mb / bestRead, mb / bestFloat, 100.0 * bestRead / bestFloat, mb / best16,
                100.0 * bestRead / best16);
    const std::string name = std::to_string(bits) + "-bit stereo into 32-bit storage";
    zqbench::Row("ZQ_Sample_Instrument_SYS2", name.c_str(), mb / bestFloat, "MB/s", "plain file read", mb / bestRead);
    std::filesystem::remove(path);
  }

  if (quick) return 0;
  // The module: an idle call, and memory over reloads.
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Sample_Instrument_SYS2"));
  if (!library.ok()) {
    std::printf("module not found (set ZQ_MODULE_DIR): %s\n", library.error().c_str());
    return 0;
  }
  const std::string small = MakeInstrument(folder, 16, size_t(4) << 20);
  {
    zqhost::InstanceOptions options;
    options.blockSize = 64;
    zqhost::Instance loader(library, options);
    loader.SetText(6, small, false);
    loader.Startup();
    loader.RunBlocks(4);
    const int calls = 2000000;
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) loader.RunBlock();
    const double idle = Seconds(t0, Clock::now()) / calls;
    std::printf("idle process call (with the test host's own cost per block): %.1f ns\n", idle * 1e9);
    zqbench::Row("ZQ_Sample_Instrument_SYS2", "idle process call", idle * 1e9, "ns/call", "-", 0.0);

    const long before = ResidentKiB();
    for (int i = 0; i < 200; ++i) {
      loader.SetFloat(4, 1.0f);
      loader.RunBlock();
      loader.RunBlock();
    }
    const long after = ResidentKiB();
    std::printf("resident memory: %ld KiB after the first load, %ld KiB after 200 reloads of a 4 MB instrument\n",
                before, after);
  }
  std::filesystem::remove(small);
  return 0;
}
