// Pattern (".pat") and bank (".pbn") files, read and written directly, and the extension rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panels/note_seq/pattern_files.h"

namespace {

using namespace noteseq;
namespace fs = std::filesystem;

// Checks pattern and bank files at byte level: what saving writes, and what loading accepts,
// clamps or leaves alone. Each test works in its own temporary folder, made before it and removed
// after it. Distinct supplies patterns whose bytes are already in range, so they pass through a
// load unchanged and can be compared exactly. Most load tests start from default steps, which
// shows how far the file's bytes reached. The extension tests work on path buffers alone and touch
// no file.
class PatternFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zq_seq_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name; a folder that does not
    // exist is no error here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    // Binary mode keeps line-end translation from changing bytes or the size. A file that cannot
    // be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& bytes) {
    // Opening truncates, so a loop that reuses one path sees no tail of a longer earlier case. The
    // stream closes on return, before the code under test opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A pattern whose every step differs: note 1 + s, velocity 100 - s, gate 1 + s, output s & 7.
  static NotePattern Distinct(int32_t seed) {
    NotePattern p;
    for (int32_t s = 0; s < 64; ++s) {
      // Values stay within note 1..128, velocity 37..100, gate 1..112 and channel 1..16, with
      // output 0..7 in the top three bits. Seed 3, step 0 gives 4, 100, 4 and 1 + 32 * 3 = 97.
      p.steps[s] = NoteStep{static_cast<uint8_t>(1 + (s + seed) % 128), static_cast<uint8_t>(100 - s),
                            static_cast<uint8_t>(1 + (s + seed) % 112),
                            static_cast<uint8_t>(1 + (s % 16) + 32 * ((s + seed) & 7))};
    }
    // Set by hand because the bank tests compare whole structures, terminators included.
    p.terminator = 0;
    return p;
  }
  static std::string StepBytes(const NotePattern& p) {
    return std::string(reinterpret_cast<const char*>(p.steps), 256);
  }

  fs::path dir_;
};

TEST_F(PatternFiles, PatternFileIsMagicAndStepBytes) {
  const NotePattern p = Distinct(3);
  const std::string path = Path("one.pat");
  ASSERT_TRUE(SavePatternFile(path.c_str(), p));
  const std::string bytes = Read(path);
  // 4 magic bytes + 64 * 4 step bytes: the terminator is not part of a pattern file. The assertion
  // also guards the indexing below, which goes up to byte 259.
  ASSERT_EQ(bytes.size(), 260u);
  EXPECT_EQ(bytes.substr(0, 4), "ZQp6");
  for (int32_t s = 0; s < 64; ++s) {
    EXPECT_EQ(static_cast<uint8_t>(bytes[4 + 4 * s]), 1 + (s + 3) % 128);
    EXPECT_EQ(static_cast<uint8_t>(bytes[5 + 4 * s]), 100 - s);
    EXPECT_EQ(static_cast<uint8_t>(bytes[6 + 4 * s]), 1 + (s + 3) % 112);
    EXPECT_EQ(static_cast<uint8_t>(bytes[7 + 4 * s]), 1 + (s % 16) + 32 * ((s + 3) & 7));
  }
}

TEST_F(PatternFiles, BankFileIsMagicAndSixtyFourTerminatedPatterns) {
  PatternBank bank;
  for (int32_t p = 0; p < 64; ++p) bank.patterns[p] = Distinct(p);
  const std::string path = Path("all.pbn");
  ASSERT_TRUE(SaveBankFile(path.c_str(), bank));
  const std::string bytes = Read(path);
  // 4 + 64 * 257: unlike a pattern file, a bank stores the zero after each pattern, so pattern 2
  // starts at 4 + 514 = 518.
  ASSERT_EQ(bytes.size(), 16452u);
  EXPECT_EQ(bytes.substr(0, 4), "ZQb6");
  for (int32_t p = 0; p < 64; ++p) {
    EXPECT_EQ(bytes.substr(4 + 257 * p, 256), StepBytes(Distinct(p))) << p;
    EXPECT_EQ(bytes[4 + 257 * p + 256], '\0') << p;
  }
  // Step 63 of pattern 63 is at array bytes 16443..16446, the last terminator at 16447.
  EXPECT_EQ(static_cast<uint8_t>(bytes[4 + 16443]), 1 + (63 + 63) % 128);
  EXPECT_EQ(bytes[4 + 16447], '\0');

  PatternBank loaded;
  // Starting from other contents makes the comparison depend on the load really replacing them.
  loaded.FillDefault();
  ASSERT_TRUE(LoadBankFile(path.c_str(), loaded));
  EXPECT_EQ(std::memcmp(loaded.Bytes(), bank.Bytes(), sizeof bank), 0) << "a round trip gives every byte back";
}

TEST_F(PatternFiles, LoadingPatternFiles) {
  const NotePattern d = Distinct(9);
  const std::string body = StepBytes(d);
  NotePattern defaults;
  defaults.Fill(DefaultStep);
  struct Case {
    const char* what;
    std::string bytes;
    bool loaded;
    int32_t stepsReplaced;  // leading steps that take the file's values
  };
  // The first three magic bytes decide for a pattern file; the fourth is free. A short body is
  // still a success and replaces just the steps it holds, while a refused file must leave the
  // pattern as it was.
  const Case cases[] = {
      {"whole", "ZQp6" + body, true, 64},
      {"any fourth magic byte", "ZQpX" + body, true, 64},
      {"longer than the format", "ZQp6" + body + std::string(1000, 'x'), true, 64},
      {"two steps", "ZQp6" + body.substr(0, 8), true, 2},
      {"magic only", "ZQp6", true, 0},
      {"empty", "", false, 0},
      {"shorter than the magic", "ZQp", false, 0},
      {"wrong magic", "ZQb6" + body, false, 0},
      {"lower case", "zqp6" + body, false, 0},
  };
  for (const Case& c : cases) {
    const std::string path = Path("in.pat");
    Write(path, c.bytes);
    NotePattern p = defaults;
    EXPECT_EQ(LoadPatternFile(path.c_str(), p), c.loaded) << c.what;
    for (int32_t s = 0; s < 64; ++s) {
      // For "two steps" the 8 body bytes fill steps 0 and 1, and steps 2 to 63 must still be the
      // defaults.
      const NoteStep& want = s < c.stepsReplaced ? d.steps[s] : DefaultStep;
      EXPECT_EQ(std::memcmp(&p.steps[s], &want, 4), 0) << c.what << " step " << s;
    }
    EXPECT_EQ(p.terminator, 0);
  }
  NotePattern p = defaults;
  EXPECT_FALSE(LoadPatternFile(Path("missing.pat").c_str(), p));
  EXPECT_FALSE(LoadPatternFile(nullptr, p));
}

TEST_F(PatternFiles, LoadedBytesAreBroughtIntoRange) {
  // Zero bytes would cut the store text short; out-of-range ones index past the gate table.
  std::string body;
  const uint8_t raw[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {130, 101, 113, 0x11}, {128, 1, 112, 0xE0}};
  // The last byte is clamped in its channel part only: 0xFF is output 7, channel 31, which becomes
  // channel 16 and so 0xF0. 0x11 is channel 17 and becomes 0x10; 0xE0 has channel 0 and becomes
  // 0xE1.
  const NoteStep want[] = {{1, 1, 1, 1}, {129, 100, 112, 0xF0}, {129, 100, 112, 0x10}, {128, 1, 112, 0xE1}};
  for (const auto& r : raw) body.append(reinterpret_cast<const char*>(r), 4);
  const std::string path = Path("odd.pat");
  Write(path, "ZQp6" + body);
  NotePattern p;
  p.Fill(DefaultStep);
  ASSERT_TRUE(LoadPatternFile(path.c_str(), p));
  for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(std::memcmp(&p.steps[s], &want[s], 4), 0) << s;
  char text[257];
  // The file held four steps, so the other 60 counted here come from Fill. The buffer has one byte
  // more than the text for the closing zero.
  EXPECT_EQ(p.ToStoreText(text), 256) << "no zero byte anywhere";
}

TEST_F(PatternFiles, LoadingBankFiles) {
  PatternBank original;
  for (int32_t p = 0; p < 64; ++p) original.patterns[p] = Distinct(p);
  std::string body(reinterpret_cast<const char*>(original.Bytes()), sizeof original);
  PatternBank defaults;
  defaults.FillDefault();

  struct Case {
    const char* what;
    std::string bytes;
    bool loaded;
    size_t bytesReplaced;
  };
  // Here all four magic bytes must match. 267 bytes are pattern 0 with its terminator plus ten
  // bytes of pattern 1, so a load may end inside a step: step 2 takes note and velocity from the
  // file and keeps the default gate and channel.
  const Case cases[] = {
      {"whole", "ZQb6" + body, true, sizeof original},
      {"one pattern and ten bytes", "ZQb6" + body.substr(0, 267), true, 267},
      {"longer", "ZQb6" + body + "tail", true, sizeof original},
      {"fourth byte not 6", "ZQb7" + body, false, 0},
      {"pattern magic", "ZQp6" + body, false, 0},
      {"three bytes", "ZQb", false, 0},
  };
  for (const Case& c : cases) {
    const std::string path = Path("in.pbn");
    Write(path, c.bytes);
    PatternBank bank = defaults;
    EXPECT_EQ(LoadBankFile(path.c_str(), bank), c.loaded) << c.what;
    std::string expected(reinterpret_cast<const char*>(defaults.Bytes()), sizeof defaults);
    // Builds the expected bank as the file's leading bytes over the defaults; with 0 replaced
    // bytes it stays all defaults, as a refused file requires.
    expected.replace(0, c.bytesReplaced, body.substr(0, c.bytesReplaced));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bank.Bytes()), sizeof bank), expected) << c.what;
  }

  // Terminators that are not zero, and zero steps, do not survive a load.
  std::string odd = body;
  for (int32_t p = 0; p < 64; ++p) odd[257 * p + 256] = 'T';
  // Eight zero bytes cover steps 0 and 1 of pattern 5, the two steps looked at below.
  std::memset(&odd[257 * 5], 0, 8);
  Write(Path("odd.pbn"), "ZQb6" + odd);
  PatternBank bank = defaults;
  ASSERT_TRUE(LoadBankFile(Path("odd.pbn").c_str(), bank));
  for (int32_t p = 0; p < 64; ++p) {
    EXPECT_EQ(bank.patterns[p].terminator, 0) << p;
    char text[257];
    EXPECT_EQ(bank.patterns[p].ToStoreText(text), 256) << p;
  }
  EXPECT_EQ(bank.patterns[5].steps[0].note, 1);
  EXPECT_EQ(bank.patterns[5].steps[1].channelOutput, 1);
}

TEST_F(PatternFiles, ExtensionRule) {
  struct Case {
    std::string in, out;
  };
  // Only a dot after the last separator counts as an extension, and a trailing dot is enough to
  // count.
  const Case cases[] = {
      {"song", "song.pat"},
      {"/home/u/song", "/home/u/song.pat"},
      {"/home/u/song.txt", "/home/u/song.txt"},
      {"/home/u/song.", "/home/u/song."},
      {"/home/u.v2/song", "/home/u.v2/song.pat"},  // a dot in a folder is not the name's
      {"C:\\My.Patterns\\song", "C:\\My.Patterns\\song.pat"},
      {"C:\\My.Patterns\\song.pat", "C:\\My.Patterns\\song.pat"},
      {"C:song", "C:song.pat"},
  };
  for (const Case& c : cases) {
    char path[kDialogPathBuffer];
    std::strcpy(path, c.in.c_str());
    // True also when the name already has an extension and nothing is appended.
    EXPECT_TRUE(AddDefaultExtension(path, sizeof path, ".pat")) << c.in;
    EXPECT_EQ(std::string(path), c.out);
  }
  // The longest name the dialog returns still gets its extension.
  char longest[kDialogPathBuffer];
  std::memset(longest, 'a', kDialogPathChars - 1);
  longest[kDialogPathChars - 1] = '\0';
  EXPECT_TRUE(AddDefaultExtension(longest, sizeof longest, ".pbn"));
  EXPECT_EQ(std::strlen(longest), static_cast<size_t>(kDialogPathChars - 1 + 4));
  EXPECT_EQ(std::string(longest + kDialogPathChars - 1), ".pbn");
  // No room: nothing is written past the buffer.
  char small[8] = "abcdef";
  // Six characters, four more and the zero need 11 bytes, but there are 8; the name must come back
  // whole, not partly extended.
  EXPECT_FALSE(AddDefaultExtension(small, sizeof small, ".pat"));
  EXPECT_STREQ(small, "abcdef");
  // With no zero inside the given size, the search for the end has to stop at that size and report
  // failure.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_FALSE(AddDefaultExtension(unterminated, sizeof unterminated, ".pat"));
}

TEST_F(PatternFiles, SavingWhereNoFileCanBeCreatedFails) {
  NotePattern p;
  p.Fill(DefaultStep);
  // Saving does not create missing folders.
  EXPECT_FALSE(SavePatternFile(Path("no/such/folder/x.pat").c_str(), p));
  EXPECT_FALSE(SavePatternFile(nullptr, p));
}

}  // namespace
