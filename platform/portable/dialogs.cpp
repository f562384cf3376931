// Portable backend of the file dialogs: answers queued by tests, every request recorded.
#include "platform/dialogs.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace platform {
namespace {

struct Answer {
  bool cancel;
  std::string path;
};

struct Script {
  std::mutex mutex;
  std::deque<Answer> answers;
  std::vector<FileDialogCall> calls;
};

Script& TheScript() {
  static Script script;
  return script;
}

std::string FilterText(const char* filter) {
  std::string text;
  if (filter == nullptr) return text;
  // Pairs of terminated texts up to an empty one; the final zero is kept.
  const char* p = filter;
  for (;;) {
    const size_t n = std::strlen(p);
    text.append(p, n + 1);
    if (n == 0) break;
    p += n + 1;
  }
  return text;
}

bool Show(bool save, const FileDialogRequest& request, char* path, int32_t capacity) {
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  FileDialogCall call;
  call.save = save;
  call.ownerWindow = request.ownerWindow;
  call.filter = FilterText(request.filter);
  call.hasTitle = request.title != nullptr;
  if (call.hasTitle) call.title = request.title;
  call.hasDefaultExtension = request.defaultExtension != nullptr;
  if (call.hasDefaultExtension) call.defaultExtension = request.defaultExtension;
  call.flags = request.flags;
  if (path != nullptr && capacity > 0) call.initialPath.assign(path, strnlen(path, static_cast<size_t>(capacity)));
  call.capacity = capacity;
  script.calls.push_back(call);

  if (script.answers.empty() || path == nullptr || capacity <= 0) return false;
  const Answer answer = script.answers.front();
  script.answers.pop_front();
  if (answer.cancel) return false;
  // As the platform's dialog: a name longer than the buffer is not returned.
  if (answer.path.size() >= static_cast<size_t>(capacity)) return false;
  std::memcpy(path, answer.path.c_str(), answer.path.size() + 1);
  return true;
}

}  // namespace

bool ShowOpenFileDialog(const FileDialogRequest& request, char* path, int32_t capacity) {
  return Show(false, request, path, capacity);
}

bool ShowSaveFileDialog(const FileDialogRequest& request, char* path, int32_t capacity) {
  return Show(true, request, path, capacity);
}

void QueueFileDialogAnswer(const std::string& path) {
  std::lock_guard<std::mutex> lock(TheScript().mutex);
  TheScript().answers.push_back(Answer{false, path});
}

void QueueFileDialogCancel() {
  std::lock_guard<std::mutex> lock(TheScript().mutex);
  TheScript().answers.push_back(Answer{true, std::string()});
}

std::vector<FileDialogCall> FileDialogCalls() {
  std::lock_guard<std::mutex> lock(TheScript().mutex);
  return TheScript().calls;
}

void ClearFileDialogScript() {
  std::lock_guard<std::mutex> lock(TheScript().mutex);
  TheScript().answers.clear();
  TheScript().calls.clear();
}

}  // namespace platform
