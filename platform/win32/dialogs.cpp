// Win32 backend of the file dialogs: COMDLG32 GetOpenFileNameA and GetSaveFileNameA.
#include "platform/dialogs.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <commdlg.h>

#include <cstring>

namespace platform {
namespace {

// Both dialogs share one routine that fills a zeroed record from the request and lets the save
// flag pick the system call. The path buffer works in both directions: its text on entry is the
// proposed file name, so it must be terminated, and the chosen path replaces it. Cancelling and
// failing both give false.
bool Show(bool save, const FileDialogRequest& request, char* path, int32_t capacity) {
  if (path == nullptr || capacity <= 0) return false;
  OPENFILENAMEA record;
  std::memset(&record, 0, sizeof record);
  record.lStructSize = sizeof record;
  record.hwndOwner = reinterpret_cast<HWND>(static_cast<intptr_t>(request.ownerWindow));
  record.lpstrFilter = request.filter;
  // Filter pairs are counted from 1, so this preselects the first.
  record.nFilterIndex = 1;
  record.lpstrFile = path;
  record.nMaxFile = static_cast<DWORD>(capacity);
  record.lpstrTitle = request.title;
  record.lpstrDefExt = request.defaultExtension;
  record.Flags = request.flags;
  const BOOL chosen = save ? GetSaveFileNameA(&record) : GetOpenFileNameA(&record);
  return chosen != FALSE;
}

}  // namespace

bool ShowOpenFileDialog(const FileDialogRequest& request, char* path, int32_t capacity) {
  return Show(false, request, path, capacity);
}

bool ShowSaveFileDialog(const FileDialogRequest& request, char* path, int32_t capacity) {
  return Show(true, request, path, capacity);
}

}  // namespace platform
