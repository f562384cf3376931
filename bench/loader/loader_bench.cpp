// Loader benchmarks (run by hand or by scripts/bench.sh, not a test):
//   loader_bench [folder]   (default: the temporary folder; needs about 150 MB free there, which
//                            it checks first)
// 1. The load of the module itself, "Immediate": a reload (the panic pin) of an instrument of
//    134 MB of 16-bit stereo, and of 24-bit stereo, in the page cache, into 32-bit and "Mixed"
//    storage, timed through the record's process entry, against a raw read of the same file into
//    a reused, page-aligned buffer in the module's block size. Each file is written, read once,
//    and removed afterwards (also when the benchmark is interrupted).
// 2. The process's resident memory over many reloads of one small instrument.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_report.h"
#include "common/instrument/layout.h"
#include "platform/file.h"

namespace {

enum : int32_t { kSampleLink = 0, kInstrumentLink = 1, kStorage = 3, kReload = 4, kLoadingSystem = 5, kFile = 6 };
enum : int32_t { kStorage32 = 0, kStorage16 = 1, kStorageMixed = 2 };
constexpr int32_t kBlock = 256;
constexpr uint32_t kReadChunk = 65536;  // the block the module's 16-bit converters read

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// The files the benchmark has written and not removed yet, for an interrupted run.
constexpr int kMaxFiles = 4;
char g_files[kMaxFiles][1024];

extern "C" void RemoveFilesAndQuit(int signal) {
  for (char* path : g_files)
    if (path[0] != 0) std::remove(path);
  std::_Exit(128 + signal);
}

// A file that is removed when this goes out of scope, or when the run is interrupted.
struct TempFile {
  std::string path;
  int index = -1;
  explicit TempFile(std::string p) : path(std::move(p)) {
    for (int i = 0; i < kMaxFiles && index < 0; ++i) {
      if (g_files[i][0] == 0 && path.size() < sizeof g_files[i]) {
        std::memcpy(g_files[i], path.c_str(), path.size() + 1);
        index = i;
      }
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (index >= 0) g_files[index][0] = 0;
  }
};

// A zone instrument of 16 stereo entries of bits-per-sample data, about totalBytes in all; false
// when it cannot be written whole.
bool MakeInstrument(const std::string& path, int bits, size_t totalBytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  std::vector<uint8_t> head;
  Tag(head, "ZQik");
  head.resize(4 + zq::instrument::kZoneHeaderBytes, 0);
  ok = ok && std::fwrite(head.data(), 1, head.size(), f) == head.size();
  const int entries = 16;
  const uint32_t bytesPerFrame = 2 * bits / 8;
  const uint32_t dataBytes = uint32_t(totalBytes / entries) / bytesPerFrame * bytesPerFrame;
  std::vector<uint8_t> data(dataBytes);
  uint32_t x = 12345;
  for (uint32_t i = 0; i < dataBytes; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = uint8_t(x >> 24);
  }
  for (int e = 0; e < entries && ok; ++e) {
    std::vector<uint8_t> b;
    Tag(b, "ZQWv");
    Put32(b, 1);
    Tag(b, "Info");
    Tag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 2);
    Put32(b, 44100);
    Put32(b, 44100 * bytesPerFrame);
    Put16(b, bytesPerFrame);
    Put16(b, bits);
    Tag(b, "data");
    Put32(b, dataBytes);
    ok =
        std::fwrite(b.data(), 1, b.size(), f) == b.size() && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  }
  std::vector<uint8_t> end;
  Tag(end, "ZQWv");
  Put32(end, 0xFFFFFFFFu);
  Tag(end, "Info");
  ok = ok && std::fwrite(end.data(), 1, end.size(), f) == end.size();
  return std::fclose(f) == 0 && ok;
}

// The whole file read into one buffer that every run reuses, the way the module reads: through
// platform::FileRead, in blocks of the size its converters take. The buffer starts on a page, so
// the system's copy out of its file cache runs at the speed it reaches when source and
// destination have the same alignment (a destination a few bytes off the page offset of the
// source, as a heap block can be, makes that copy several times slower, and which one a heap
// hands out differs between the C libraries of the two builds).
class RawRead {
 public:
  RawRead(std::string path, size_t bytes) : path_(std::move(path)), storage_(bytes + kReadChunk + kPage, 1) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + ((kPage - at % kPage) % kPage);
    capacity_ = bytes + kReadChunk;
  }
  zqbench::Work Work() {
    zqbench::Work w;
    w.name = "raw read, reused buffer";
    w.run = [this](int64_t n) {
      for (int64_t i = 0; i < n; ++i) Read();
    };
    w.perIteration = static_cast<double>(capacity_ - kReadChunk);
    return w;
  }
  size_t Read() {
    platform::FileHandle h = platform::FileOpenRead(path_.c_str());
    if (h == platform::kFileError) return 0;
    size_t got = 0;
    for (;;) {
      const int32_t n = platform::FileRead(h, data_ + got, kReadChunk);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got + kReadChunk > capacity_) break;
    }
    platform::FileClose(h);
    return got;
  }

 private:
  static constexpr uintptr_t kPage = 4096;
  std::string path_;
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

// The kind word of the instrument block the module links to (0 while nothing is loaded).
int32_t InstrumentKind(zqhost::Instance& m) {
  const uint32_t address = m.SampleBits(kInstrumentLink, 0);
  if (address == 0) return 0;
  int32_t kind;
  std::memcpy(&kind, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof kind);
  return kind;
}

// A loader in "Immediate" mode with the file loaded once through the test host; each iteration of
// its work presses the panic pin and makes the one process call that reloads the file.
class Loader {
 public:
  Loader(const zqhost::Library& library, const std::string& path, int32_t storage)
      : instance_(library, zqbench::Options(kBlock)) {
    zqhost::Instance& m = instance_;
    m.SetInt(kLoadingSystem, 0, false);
    m.SetInt(kStorage, storage, false);
    m.SetText(kFile, path, false);
    m.Startup();
    m.RunBlocks(2);
    ok_ = InstrumentKind(m) != 0;
    direct_ = std::make_unique<zqbench::Direct>(m);
    m.SetFloat(kReload, 1.0f, false);
    // A reload announces the emptied slots, their new ids, the layer mode and the instrument.
    const uint64_t before = zqbench::Host().statuses;
    Reload();
    ok_ = ok_ && zqbench::Host().statuses - before == 4 && InstrumentKind(m) != 0;
  }
  bool ok() const { return ok_; }
  zqbench::Work Work(double bytes) {
    zqbench::Work w;
    w.name = "module";
    w.run = [this](int64_t n) {
      for (int64_t i = 0; i < n; ++i) Reload();
    };
    w.perIteration = bytes;
    return w;
  }

 private:
  void Reload() {
    direct_->Status(kReload, PIN_ONE_CHANGE);
    direct_->Calls(1, kBlock);
  }
  zqhost::Instance instance_;
  std::unique_ptr<zqbench::Direct> direct_;
  bool ok_ = false;
};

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
  auto library = zqbench::LoadModule("ZQ_Sample_Instrument_SYS2");
  const size_t total = size_t(128) << 20;
  // One large file at a time, then the small one, with room to spare.
  const uintmax_t needed = total + (size_t(4) << 20) + (size_t(16) << 20);
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec) {
    std::fprintf(stderr, "loader_bench: cannot tell the free space of %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  if (space.available < needed) {
    std::fprintf(stderr, "loader_bench: %s has %.0f MB free, the benchmark's files need %.0f MB; give a folder\n",
                 folder.c_str(), double(space.available) / 1e6, double(needed) / 1e6);
    return 1;
  }
  std::signal(SIGINT, RemoveFilesAndQuit);
  std::signal(SIGTERM, RemoveFilesAndQuit);
  int status = 0;
  {
    zqbench::Table table(
        "ZQ_Sample_Instrument_SYS2: \"Immediate\" reload of a 134 MB instrument in the page cache, "
        "through the module, against a raw read of the file",
        zqbench::Unit::kMegabytesPerSecond, "of file");
    for (int bits : {16, 24}) {
      TempFile file(folder + "/" + zqbench::UniqueName("zq_bench_" + std::to_string(bits), ".ZQi"));
      if (!MakeInstrument(file.path, bits, total)) {
        std::fprintf(stderr, "cannot write %s\n", file.path.c_str());
        return 1;
      }
      const size_t bytes = static_cast<size_t>(std::filesystem::file_size(file.path));
      RawRead raw(file.path, bytes);
      if (raw.Read() != bytes) {  // also brings the file into the page cache
        std::fprintf(stderr, "cannot read %s back\n", file.path.c_str());
        return 1;
      }
      const zqbench::Work reference = raw.Work();
      struct Storage {
        const char* name;
        int32_t value;
      };
      for (const Storage& s : {Storage{"32-bit", kStorage32}, Storage{"Mixed", kStorageMixed}}) {
        const std::string name = std::to_string(bits) + "-bit stereo into " + s.name + " storage";
        Loader loader(*library, file.path, s.value);
        if (!loader.ok()) {
          table.Note(name + ": the module did not load the file; not measured");
          status = 1;
          continue;
        }
        table.Add(name, loader.Work(static_cast<double>(bytes)), reference, zqbench::Target::RatioAtLeast(0.6));
      }
    }
  }

  // Memory over reloads of one small instrument.
  TempFile small(folder + "/" + zqbench::UniqueName("zq_bench_small", ".ZQi"));
  if (!MakeInstrument(small.path, 16, size_t(4) << 20)) return 1;
  zqhost::Instance m(*library, zqbench::Options(kBlock));
  m.SetText(kFile, small.path, false);
  m.Startup();
  m.RunBlocks(4);
  const long before = ResidentKiB();
  for (int i = 0; i < 200; ++i) {
    m.SetFloat(kReload, 1.0f);
    m.RunBlock();
    m.RunBlock();
  }
  const long after = ResidentKiB();
  if (before >= 0 && after >= 0)
    std::printf(
        "\nZQ_Sample_Instrument_SYS2: resident memory %ld KiB after the first load, %ld KiB after 200 "
        "reloads of a 4 MB instrument\n",
        before, after);
  return status;
}
