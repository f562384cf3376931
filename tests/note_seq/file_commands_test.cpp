// The panel's file commands with scripted dialogs: what the dialogs are asked, cancel, the
// extension rule, loads into the shown pattern or the bank, and a save that runs out of disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "panels/note_seq/pattern_files.h"
#include "platform/dialogs.h"
#include "platform/file.h"

namespace {

using namespace noteseq;
namespace fs = std::filesystem;

// Each text zero-terminated, the list ended by one more zero (the literal's own).
const char kPatternFilterText[] = "Pattern (*.pat)\0*.pat\0All (*.*)\0*.*\0";
const char kBankFilterText[] = "Pattern Bank (*.pbn)\0*.pbn\0All (*.*)\0*.*\0";
// The explicit size keeps the embedded zeros and the literal's final one; built from the pointer
// alone, the string would stop after "Pattern (*.pat)".
const std::string kPatternFilter(kPatternFilterText, sizeof kPatternFilterText);
const std::string kBankFilter(kBankFilterText, sizeof kBankFilterText);

// Runs each file command on a known bank, with dialog answers queued in advance. The dialog script
// and the write limit live outside the fixture, so both are reset before and after each test.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder, so tests running side by side do not share files;
    // leftovers of an interrupted run are removed first.
    dir_ = fs::temp_directory_path() /
           ("zq_seq_cmd_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::ClearFileDialogScript();
    platform::SetFileWriteLimit(-1);
    for (int32_t p = 0; p < 64; ++p) {
      for (int32_t s = 0; s < 64; ++s) {
        // Pattern p starts at note 1 + p, so neighbouring patterns differ and a command that uses
        // the wrong one shows up in the bytes.
        bank_.patterns[p].steps[s] = NoteStep{static_cast<uint8_t>(1 + (p + s) % 128), 50, 20, 1};
      }
      bank_.patterns[p].terminator = 0;
    }
  }
  void TearDown() override {
    platform::ClearFileDialogScript();
    platform::SetFileWriteLimit(-1);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as an empty string, so a size check also catches a missing
  // file.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The whole bank as raw bytes, terminators included, so that a stray write anywhere in it is
  // noticed.
  std::string BankBytes() const { return std::string(reinterpret_cast<const char*>(bank_.Bytes()), sizeof bank_); }

  fs::path dir_;
  PatternBank bank_;
};

TEST_F(FileCommands, WhatTheDialogsAreAsked) {
  struct Case {
    int32_t id;
    bool save;
    const std::string* filter;
    const char* extension;
  };
  const Case cases[] = {
      {kCommandLoadPattern, false, &kPatternFilter, nullptr},
      {kCommandLoadBank, false, &kBankFilter, nullptr},
      {kCommandSavePattern, true, &kPatternFilter, "pat"},
      {kCommandSaveBank, true, &kBankFilter, "pbn"},
  };
  for (const Case& c : cases) {
    // Also drops the recorded calls, which otherwise add up over the loop and would break the
    // count of one below.
    platform::ClearFileDialogScript();
    platform::QueueFileDialogCancel();
    const std::string before = BankBytes();
    EXPECT_EQ(RunFileCommand(c.id, 0x4242, bank_, 3), kNothingChanged);
    EXPECT_EQ(BankBytes(), before) << "cancel changes nothing";
    const auto calls = platform::FileDialogCalls();
    ASSERT_EQ(calls.size(), 1u) << c.id;
    EXPECT_EQ(calls[0].save, c.save);
    EXPECT_EQ(calls[0].ownerWindow, 0x4242);
    // Both sides are std::string, so the comparison covers the text behind the embedded zeros too.
    EXPECT_EQ(calls[0].filter, *c.filter);
    EXPECT_FALSE(calls[0].hasTitle);
    EXPECT_EQ(calls[0].capacity, kDialogPathChars);
    if (c.save) {
      EXPECT_EQ(calls[0].flags, static_cast<uint32_t>(platform::kDialogOverwritePrompt)) << "asks before overwriting";
      ASSERT_TRUE(calls[0].hasDefaultExtension);
      EXPECT_EQ(calls[0].defaultExtension, c.extension);
    } else {
      EXPECT_EQ(calls[0].flags, 0u);
      EXPECT_FALSE(calls[0].hasDefaultExtension);
    }
  }
  // Other ids open no dialog.
  platform::ClearFileDialogScript();
  for (int32_t id : {1999, 2002, 2999, 3002, 3099, 0, -1}) EXPECT_EQ(RunFileCommand(id, 0, bank_, 0), kNothingChanged);
  // The result alone would not tell: a cancelled dialog returns kNothingChanged as well.
  EXPECT_TRUE(platform::FileDialogCalls().empty());
}

TEST_F(FileCommands, SaveAddsTheExtensionAndTheNextDialogStartsThere) {
  platform::QueueFileDialogAnswer(Path("first"));
  EXPECT_EQ(RunFileCommand(kCommandSavePattern, 0, bank_, 7), kSaved);
  const std::string saved = Read(Path("first.pat"));
  // 260 bytes are the 4-byte tag plus 64 steps of 4 bytes. The pattern's terminator is not
  // written.
  ASSERT_EQ(saved.size(), 260u);
  EXPECT_EQ(saved.substr(0, 4), "ZQp6");
  EXPECT_EQ(saved.substr(4), std::string(reinterpret_cast<const char*>(bank_.patterns[7].steps), 256));
  EXPECT_FALSE(fs::exists(Path("first"))) << "only the name with its extension is written";

  platform::QueueFileDialogAnswer(Path("bank.v1"));
  EXPECT_EQ(RunFileCommand(kCommandSaveBank, 0, bank_, 0), kSaved);
  // 16452 = 4 + 64 * 257: unlike a pattern file, a bank file does keep each pattern's terminator.
  EXPECT_EQ(Read(Path("bank.v1")).size(), 16452u) << "a name with a dot keeps it";

  fs::create_directories(Path("sets.2024"));
  // An extension test that looked for a dot in the whole path would find the one in "sets.2024"
  // and leave "live" without its extension.
  platform::QueueFileDialogAnswer(Path("sets.2024/live"));
  EXPECT_EQ(RunFileCommand(kCommandSaveBank, 0, bank_, 0), kSaved);
  EXPECT_EQ(Read(Path("sets.2024/live.pbn")).size(), 16452u) << "a dot in the folder is not the name's";

  const auto calls = platform::FileDialogCalls();
  ASSERT_EQ(calls.size(), 3u);
  // The remembered name is the one written, with the added extension, and it carries over from a
  // pattern command to a bank command.
  EXPECT_EQ(calls[1].initialPath, Path("first.pat")) << "each dialog opens with the last chosen name";
  EXPECT_EQ(calls[2].initialPath, Path("bank.v1"));
}

TEST_F(FileCommands, LoadPatternReplacesOnlyTheShownPattern) {
  NotePattern other;
  // Velocity 99, gate 100 and the last byte 0x30 occur nowhere in the bank of SetUp, so each
  // loaded step is recognisable.
  for (int32_t s = 0; s < 64; ++s) other.steps[s] = NoteStep{static_cast<uint8_t>(100 - s), 99, 100, 0x30};
  other.terminator = 0;
  {
    // The stream lives in its own block so that it is closed, and its bytes are on disk, before
    // the command reads the file.
    std::ofstream out(Path("other.pat"), std::ios::binary);
    out.write("ZQp6", 4);
    out.write(reinterpret_cast<const char*>(other.steps), 256);
  }
  const std::string before = BankBytes();
  platform::QueueFileDialogAnswer(Path("other.pat"));
  EXPECT_EQ(RunFileCommand(kCommandLoadPattern, 0, bank_, 12), kPatternLoaded);
  std::string expected = before;
  // Pattern 12 starts at byte 12 * 257 = 3084. Only its 256 step bytes change; the terminator at
  // 3340 stays as it was.
  expected.replace(12 * 257, 256, std::string(reinterpret_cast<const char*>(other.steps), 256));
  EXPECT_EQ(BankBytes(), expected);

  // A file that cannot be opened, and a pattern file offered as a bank, change nothing.
  platform::QueueFileDialogAnswer(Path("missing.pat"));
  EXPECT_EQ(RunFileCommand(kCommandLoadPattern, 0, bank_, 12), kNothingChanged);
  platform::QueueFileDialogAnswer(Path("other.pat"));
  EXPECT_EQ(RunFileCommand(kCommandLoadBank, 0, bank_, 12), kNothingChanged);
  // Compared with the bank after the good load, so the failed commands may not undo that load
  // either.
  EXPECT_EQ(BankBytes(), expected);
}

TEST_F(FileCommands, BankRoundTrip) {
  platform::QueueFileDialogAnswer(Path("whole"));
  ASSERT_EQ(RunFileCommand(kCommandSaveBank, 0, bank_, 0), kSaved);
  const std::string saved = BankBytes();
  // Overwrites the bank in memory, so the match at the end has to come from the file.
  bank_.FillDefault();
  platform::QueueFileDialogAnswer(Path("whole.pbn"));
  EXPECT_EQ(RunFileCommand(kCommandLoadBank, 0, bank_, 0), kBankLoaded);
  EXPECT_EQ(BankBytes(), saved);
}

TEST_F(FileCommands, ShortWriteLeavesNoFileThatLooksSaved) {
  // The write stops before the tag, inside it, right after it, in the steps, and one byte short of
  // the full 260.
  const int64_t limits[] = {0, 3, 4, 100, 259};
  for (int64_t limit : limits) {
    const std::string name = "full" + std::to_string(limit);
    platform::SetFileWriteLimit(limit);
    platform::QueueFileDialogAnswer(Path(name));
    EXPECT_EQ(RunFileCommand(kCommandSavePattern, 0, bank_, 0), kNothingChanged) << limit;
    // The file was already created when the write failed, so the command has to remove it again.
    EXPECT_FALSE(fs::exists(Path(name + ".pat"))) << "limit " << limit;
  }
  // One byte less than the 16452 a bank needs.
  platform::SetFileWriteLimit(16451);
  platform::QueueFileDialogAnswer(Path("fullbank"));
  EXPECT_EQ(RunFileCommand(kCommandSaveBank, 0, bank_, 0), kNothingChanged);
  EXPECT_FALSE(fs::exists(Path("fullbank.pbn")));
  // The limit is exact: a file that just fits must be kept, not treated as a short write.
  platform::SetFileWriteLimit(260);
  platform::QueueFileDialogAnswer(Path("exact"));
  EXPECT_EQ(RunFileCommand(kCommandSavePattern, 0, bank_, 0), kSaved) << "260 bytes are enough";
  EXPECT_EQ(Read(Path("exact.pat")).size(), 260u);
}

TEST_F(FileCommands, NameTooLongForTheDialogIsNotTaken) {
  // 600 characters do not fit the dialog's path buffer. The command must then act as if cancelled,
  // since a name cut short would save to a file the user never chose.
  platform::QueueFileDialogAnswer(std::string(600, 'n'));
  EXPECT_EQ(RunFileCommand(kCommandSavePattern, 0, bank_, 0), kNothingChanged);
}

}  // namespace
