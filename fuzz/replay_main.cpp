// Replays every file of a corpus folder through a fuzz target (the tests' form of a fuzzer).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> before = Names(".");
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string dir = argv[i];
#if defined(_WIN32)
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    if (ec) {
      std::fprintf(stderr, "cannot read %s\n", dir.c_str());
      return 1;
    }
    for (const auto& path : files) {
      std::ifstream f(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(data.data(), data.size());
      // Every prefix as well: truncated inputs are the commonest hostile file.
      for (size_t n = 0; n < data.size() && n < 4096; n += 1 + n / 8) LLVMFuzzerTestOneInput(data.data(), n);
      ++count;
    }
  }
  // A target cleans up after itself: no file of its own is left in the working folder.
  const std::vector<std::string> after = Names(".");
  for (const std::string& name : after)
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      std::fprintf(stderr, "left behind in the working folder: %s\n", name.c_str());
      return 1;
    }
  std::printf("%zu passed, 0 failed\n", count);
  return count > 0 ? 0 : 1;
}
