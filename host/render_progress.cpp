// The progress line of a long render.
#include "host/render_progress.h"

namespace zqhost {

// Prints render progress over itself: the carriage return without a newline sends the next text
// over the last, Update holds back calls that come too early or too often, and Finish adds the
// missing newline.
void RenderProgress::Show(int64_t done) {
  const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
  std::fprintf(out_, "\rzqhost: rendering %3d%% (%.0f of %.0f s)", percent, static_cast<double>(done) / rate_,
               static_cast<double>(total_) / rate_);
  std::fflush(out_);
  shown_ = true;
}

void RenderProgress::Update(int64_t done, double elapsed) {
  if (elapsed < quiet_ || (shown_ && elapsed - last_ < interval_)) return;
  last_ = elapsed;
  Show(done);
}

void RenderProgress::Finish(bool completed) {
  if (!shown_) return;
  if (completed) Show(total_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace zqhost
