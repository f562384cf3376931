// Pattern and bank files, and the file commands of the panel's menus.
#include "panels/note_seq/pattern_files.h"

#include <cstring>
#include <memory>

#include "platform/dialogs.h"
#include "platform/file.h"

namespace noteseq {
namespace {

// Turns the four menu commands into file dialogs followed by reads or writes of the bank in
// memory. RunFileCommand picks the dialog, which leaves its path in the process-wide
// g_dialog_path; the same buffer is then handed to the load or save function, so the path must be
// used before another dialog runs. Loads check the magic before they touch the caller's data and
// clamp the steps afterwards. Both save functions go through SaveFile, which writes the magic and
// then the raw bytes.
const char kPatternMagic[4] = {'Z', 'Q', 'p', '6'};
// Neither magic has a terminator, so they work with memcmp and byte counts, not with string
// functions.
const char kBankMagic[4] = {'Z', 'Q', 'b', '6'};

// The list must end with two zeros: the last one written here closes "*.*", and the literal's own
// terminator ends the list.
const char kPatternFilter[] = "Pattern (*.pat)\0*.pat\0All (*.*)\0*.*\0";
const char kBankFilter[] = "Pattern Bank (*.pbn)\0*.pbn\0All (*.*)\0*.*\0";

// The path of the last dialog of any panel in the process: each dialog opens with it.
char g_dialog_path[kDialogPathBuffer];

// Reads until count bytes, the end of the file or an error; answers the bytes read.
uint32_t ReadUpTo(platform::FileHandle file, void* buffer, uint32_t count) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const int32_t n = platform::FileRead(file, bytes + done, count - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool WriteAll(platform::FileHandle file, const void* buffer, uint32_t count) {
  const int32_t n = platform::FileWrite(file, buffer, count);
  // The sign is tested first because -1 would turn into 4294967295 in the cast.
  return n >= 0 && static_cast<uint32_t>(n) == count;
}

bool SaveFile(const char* path, const char magic[4], const void* body, uint32_t bytes) {
  const platform::FileHandle file = platform::FileCreate(path);
  if (file == platform::kFileError) return false;
  const bool ok = WriteAll(file, magic, 4) && WriteAll(file, body, bytes);
  platform::FileClose(file);
  // The file is closed before this, since Windows normally refuses to delete a file that is still
  // open.
  if (!ok) platform::FileDelete(path);
  return ok;
}

bool ChooseFile(bool save, const char* filter, const char* extension, int32_t ownerWindow) {
  platform::FileDialogRequest request;
  request.ownerWindow = ownerWindow;
  request.filter = filter;
  if (save) {
    // The dialog adds the extension itself before it checks for an existing file, so the
    // overwrite question is asked about the name that is really written.
    request.defaultExtension = extension + 1;
    request.flags = platform::kDialogOverwritePrompt;
  }
  // The dialog is told the buffer holds kDialogPathChars characters with the terminator; a name
  // that grew by an extension is cut back to fit.
  g_dialog_path[kDialogPathChars - 1] = '\0';
  const bool chosen = save ? platform::ShowSaveFileDialog(request, g_dialog_path, kDialogPathChars)
                           : platform::ShowOpenFileDialog(request, g_dialog_path, kDialogPathChars);
  // Index 511 is the last one the dialog's text can need, so the path is terminated here whatever
  // the dialog left in the buffer.
  g_dialog_path[kDialogPathChars] = '\0';
  return chosen && g_dialog_path[0] != '\0';
}

}  // namespace

bool LoadPatternFile(const char* path, NotePattern& pattern) {
  const platform::FileHandle file = platform::FileOpenRead(path);
  if (file == platform::kFileError) return false;
  char magic[4];
  bool loaded = false;
  // Only "ZQp" is compared, so the fourth character may differ: "ZQp5" loads as well as "ZQp6".
  if (ReadUpTo(file, magic, 4) == 4 && std::memcmp(magic, kPatternMagic, 3) == 0) {
    uint8_t bytes[kStepBytes];
    const uint32_t n = ReadUpTo(file, bytes, kStepBytes);
    // With a short file the steps behind the first n bytes keep their old values; n = 0 still
    // counts as loaded.
    std::memcpy(pattern.StepBytes(), bytes, n);
    pattern.ClampSteps();
    loaded = true;
  }
  platform::FileClose(file);
  return loaded;
}

bool LoadBankFile(const char* path, PatternBank& bank) {
  const platform::FileHandle file = platform::FileOpenRead(path);
  if (file == platform::kFileError) return false;
  char magic[4];
  bool loaded = false;
  if (ReadUpTo(file, magic, 4) == 4 && std::memcmp(magic, kBankMagic, 4) == 0) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kBankBytes]);
    const uint32_t n = ReadUpTo(file, bytes.get(), kBankBytes);
    std::memcpy(bank.Bytes(), bytes.get(), n);
    // Runs over the whole bank, also when the file was short, because bytes from a file can hold
    // any value.
    for (NotePattern& p : bank.patterns) p.ClampSteps();
    loaded = true;
  }
  platform::FileClose(file);
  return loaded;
}

bool SavePatternFile(const char* path, const NotePattern& pattern) {
  return SaveFile(path, kPatternMagic, pattern.StepBytes(), kStepBytes);
}

bool SaveBankFile(const char* path, const PatternBank& bank) {
  return SaveFile(path, kBankMagic, bank.Bytes(), kBankBytes);
}

bool AddDefaultExtension(char* path, size_t capacity, const char* extension) {
  if (path == nullptr || capacity == 0) return false;
  const size_t length = strnlen(path, capacity);
  // strnlen answers capacity when it finds no zero, and appending needs a known end.
  if (length == capacity) return false;  // not terminated within the buffer
  size_t name = 0;
  for (size_t i = 0; i < length; ++i) {
    // Keeps the start of the last path part, so a dot in a folder does not count: "a.b/song" gives
    // name = 4 and still gets the extension.
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') name = i + 1;
  }
  if (std::memchr(path + name, '.', length - name) != nullptr) return true;
  const size_t add = std::strlen(extension);
  // The 1 is for the terminator: "song" with ".pat" needs 4 + 4 + 1 = 9 bytes.
  if (length + add + 1 > capacity) return false;
  std::memcpy(path + length, extension, add + 1);
  return true;
}

FileCommandResult RunFileCommand(int32_t id, int32_t ownerWindow, PatternBank& bank, int32_t displayed) {
  // Checked before the switch because displayed indexes the bank on the next line, so the bank
  // commands need a valid one too.
  if (!ValidPattern(displayed)) return kNothingChanged;
  NotePattern& shown = bank.patterns[displayed];
  switch (id) {
    case kCommandLoadPattern:
      if (!ChooseFile(false, kPatternFilter, ".pat", ownerWindow)) return kNothingChanged;
      return LoadPatternFile(g_dialog_path, shown) ? kPatternLoaded : kNothingChanged;
    case kCommandLoadBank:
      if (!ChooseFile(false, kBankFilter, ".pbn", ownerWindow)) return kNothingChanged;
      return LoadBankFile(g_dialog_path, bank) ? kBankLoaded : kNothingChanged;
    case kCommandSavePattern:
      if (!ChooseFile(true, kPatternFilter, ".pat", ownerWindow)) return kNothingChanged;
      // sizeof gives the full 517 bytes as this is an array: the longest dialog path, 511
      // characters, plus 4 and the terminator takes 516.
      if (!AddDefaultExtension(g_dialog_path, sizeof g_dialog_path, ".pat")) return kNothingChanged;
      return SavePatternFile(g_dialog_path, shown) ? kSaved : kNothingChanged;
    case kCommandSaveBank:
      if (!ChooseFile(true, kBankFilter, ".pbn", ownerWindow)) return kNothingChanged;
      if (!AddDefaultExtension(g_dialog_path, sizeof g_dialog_path, ".pbn")) return kNothingChanged;
      return SaveBankFile(g_dialog_path, bank) ? kSaved : kNothingChanged;
    default: return kNothingChanged;
  }
}

}  // namespace noteseq
