// Pattern files: one pattern (".pat", magic "ZQp6", 260 bytes) or the whole bank (".pbn", magic
// "ZQb6", 16452 bytes), and the menu commands that load and save them through the file dialogs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "panels/note_seq/note_pattern.h"

namespace noteseq {

constexpr int32_t kPatternFileBytes = 4 + kStepBytes;  // 260
constexpr int32_t kBankFileBytes = 4 + kBankBytes;     // 16452

enum FileCommand : int32_t {
  kCommandLoadPattern = 2000,
  kCommandLoadBank = 2001,
  kCommandSavePattern = 3000,
  kCommandSaveBank = 3001,
};

// Loads a pattern file over pattern: a file starting with "ZQp" replaces as many step bytes as
// it holds (up to 256); the steps are brought into range. False (pattern unchanged) when the
// file cannot be opened or has no such magic.
bool LoadPatternFile(const char* path, NotePattern& pattern);
// Loads a bank file over bank: the magic must be "ZQb6"; the bytes it holds (up to 16448)
// replace the bank's, then every step is brought into range and every terminator is zero.
bool LoadBankFile(const char* path, PatternBank& bank);
// Write the magic and the bytes; false when the file cannot be created or a write falls short,
// in which case the partial file is removed, so that it never passes for a good save.
bool SavePatternFile(const char* path, const NotePattern& pattern);
bool SaveBankFile(const char* path, const PatternBank& bank);

// Appends extension (".pat") when the file name itself, after the last folder separator, has
// no "."; the text never grows past capacity - 1 characters. False when there was no room.
bool AddDefaultExtension(char* path, size_t capacity, const char* extension);

// The dialogs' path buffer, one per process: the dialog may fill kDialogPathChars characters,
// and the buffer leaves room behind them for an appended extension and the terminator.
constexpr int32_t kDialogPathChars = 511;
constexpr size_t kDialogPathBuffer = kDialogPathChars + 1 + 4 + 1;

enum FileCommandResult : int32_t { kNothingChanged = 0, kPatternLoaded, kBankLoaded, kSaved };

// Runs one menu command on the bank (displayed: the shown pattern, 0..63). Ids other than the
// four commands do nothing.
FileCommandResult RunFileCommand(int32_t id, int32_t ownerWindow, PatternBank& bank, int32_t displayed);

}  // namespace noteseq
