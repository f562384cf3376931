// The countdown after which a module whose outputs no longer change asks the host to let it sleep.
#pragma once

#include <cstdint>

namespace zq {

// Restarted by the events that change the outputs; each process call counts its samples off. Once
// run out it stays out, so a host that keeps calling a sleeping module for any length of time
// never wraps it and the module keeps asking.
class SleepCountdown {
 public:
  void Restart(int32_t samples) { remaining_ = samples; }
  void Expire() { remaining_ = 0; }

  // Counts off one call's samples; true once the countdown has run out.
  bool CountDown(int32_t count) {
    if (remaining_ > 0 && count > 0) remaining_ = count < remaining_ ? remaining_ - count : 0;
    return remaining_ <= 0;
  }
  bool RunOut() const { return remaining_ <= 0; }
  int32_t remaining() const { return remaining_; }

 private:
  int32_t remaining_ = 0;
};

}  // namespace zq
