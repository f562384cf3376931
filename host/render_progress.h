// The progress line of a long render on a terminal: silent for a quick render, then one line
// rewritten in place a few times a second, ended when the render ends.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zqhost {

class RenderProgress {
 public:
  // A render of total frames at rate; nothing is shown before it has run for quiet seconds,
  // then the line is rewritten at most once every interval seconds.
  RenderProgress(std::FILE* out, int64_t total, double rate, double quiet = 2.0, double interval = 0.25)
      : out_(out), total_(total), rate_(rate), quiet_(quiet), interval_(interval) {}

  // done frames so far, elapsed seconds since the render began.
  void Update(int64_t done, double elapsed);
  // Ends the line if one is shown: at 100% when the render completed, as it stands otherwise
  // (so a message that follows starts a line of its own).
  void Finish(bool completed);
  bool shown() const { return shown_; }

 private:
  void Show(int64_t done);

  std::FILE* out_;
  int64_t total_;
  double rate_;
  double quiet_, interval_;
  double last_ = 0.0;
  bool shown_ = false;
};

}  // namespace zqhost
