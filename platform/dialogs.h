// The open and save file dialogs (the Windows common dialogs in the Win32 backend; scripted
// answers in the portable backend).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Dialog flags, with the values of the Windows common dialog.
enum FileDialogFlags : uint32_t {
  kDialogOverwritePrompt = 0x00000002,  // save: ask before replacing an existing file
  kDialogHideReadOnly = 0x00000004,
  kDialogNoChangeDir = 0x00000008,
  kDialogPathMustExist = 0x00000800,
  kDialogFileMustExist = 0x00001000,
};

struct FileDialogRequest {
  int32_t ownerWindow = 0;
  // Pairs of zero-terminated texts (description, pattern), the list ended by one more zero.
  const char* filter = nullptr;
  const char* title = nullptr;             // null: the platform's title
  const char* defaultExtension = nullptr;  // without the dot; null: none
  uint32_t flags = 0;
};

// Shows the dialog. path holds the initial name on entry and the chosen one on return; the
// dialog is told it holds capacity characters (the buffer has at least capacity + 1 bytes).
// True when a file was chosen, false on cancel or failure (path is then unchanged).
bool ShowOpenFileDialog(const FileDialogRequest& request, char* path, int32_t capacity);
bool ShowSaveFileDialog(const FileDialogRequest& request, char* path, int32_t capacity);

#if !defined(_WIN32)
// ---- Portable backend only: tests queue the answers and read back what was asked. ----
struct FileDialogCall {
  bool save = false;
  int32_t ownerWindow = 0;
  std::string filter;  // with its zero separators and the final zero
  bool hasTitle = false;
  std::string title;
  bool hasDefaultExtension = false;
  std::string defaultExtension;
  uint32_t flags = 0;
  std::string initialPath;
  int32_t capacity = 0;
};

// The next dialog answers this path (cut to the capacity it was given) ...
void QueueFileDialogAnswer(const std::string& path);
// ... or is cancelled. A dialog with no queued answer is cancelled.
void QueueFileDialogCancel();
// Every dialog shown since the last clear, oldest first.
std::vector<FileDialogCall> FileDialogCalls();
// Forgets queued answers and recorded calls.
void ClearFileDialogScript();
#endif

}  // namespace platform
