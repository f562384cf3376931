// Any bytes as a pattern file, a bank file and a store text: the readers stay in bounds and
// leave only steps in range (no zero byte, every terminator zero).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "panels/note_seq/pattern_files.h"

namespace {

void Check(const noteseq::NotePattern& p) {
  char text[noteseq::kStepBytes + 1];
  if (p.ToStoreText(text) != noteseq::kStepBytes || p.terminator != 0) std::abort();
  for (const noteseq::NoteStep& s : p.steps) {
    if (s.note < 1 || s.note > 129 || s.velocity < 1 || s.velocity > 100 || s.gate < 1 || s.gate > 112) std::abort();
    if ((s.channelOutput & 31) < 1 || (s.channelOutput & 31) > 16) std::abort();
  }
}

const std::string& TempPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("zq_pattern_fuzz_" + std::to_string(std::rand()))).string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = TempPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  static noteseq::PatternBank bank;
  bank.FillDefault();
  noteseq::LoadPatternFile(path.c_str(), bank.patterns[0]);
  Check(bank.patterns[0]);
  noteseq::LoadBankFile(path.c_str(), bank);
  for (const noteseq::NotePattern& p : bank.patterns) Check(p);

  std::string text(reinterpret_cast<const char*>(data), size);
  bank.patterns[1].FromStoreText(text.c_str());
  Check(bank.patterns[1]);
  std::remove(path.c_str());
  return 0;
}
