// What the robustness sweeps share: the watchdog, a seeded generator with its replay settings,
// the hostile values, the checks every sweep makes, a surface to paint on and an interface
// thread that serves the panels of several instances, as a host's one interface thread does.
#pragma once

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define ZQ_SWEEP_PID _getpid
#else
#include <unistd.h>

#include "platform/draw.h"
#define ZQ_SWEEP_PID getpid
#endif

#include "host/choice_list.h"
#include "loader/zqi_fixture.h"
#include "module_test.h"

namespace sweep {

using zqhost::Instance;
using zqhost::InstanceOptions;
using zqhost::PinInfo;

// ---- A watchdog: a host call that does not return within the bound ends the run. ----------
// Each thread has its own entry, so a deadlock between the audio and the interface thread is
// caught like a call that never returns.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog* dog = new Watchdog;  // never destroyed: its thread runs to the process end
    return *dog;
  }
  void Enter(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    Busy& b = busy_[std::this_thread::get_id()];
    b.what = what;
    b.start = std::chrono::steady_clock::now();
    ++b.depth;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = busy_.find(std::this_thread::get_id());
    if (it != busy_.end() && --it->second.depth <= 0) busy_.erase(it);
  }

 private:
  struct Busy {
    std::string what;
    std::chrono::steady_clock::time_point start;
    int depth = 0;
  };
  Watchdog() {
    const char* env = std::getenv("ZQ_SWEEP_HANG_SECONDS");
    bound_ = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 60;
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : busy_)
          if (std::chrono::steady_clock::now() - entry.second.start > std::chrono::seconds(bound_)) {
            std::fprintf(stderr, "HANG: %s did not return within %d s\n", entry.second.what.c_str(), bound_);
            std::fflush(stderr);
            std::abort();
          }
      }
    }).detach();
  }
  std::mutex mutex_;
  std::map<std::thread::id, Busy> busy_;
  int bound_ = 60;
};

struct Guard {
  explicit Guard(const std::string& what) { Watchdog::Get().Enter(what); }
  ~Guard() { Watchdog::Get().Leave(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// ---- Seeds: printed, settable, so any failure replays. ------------------------------------
//   ZQ_SWEEP_SEED     the run's seed (decimal or 0x hex); a fresh one when unset
//   ZQ_SWEEP_SECONDS  time for the random part of one test program (default 3 s)
//   ZQ_SWEEP_ROUNDS   exactly this many rounds per deliverable, whatever the time
inline uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline uint64_t HashName(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

inline uint64_t RunSeed() {
  static const uint64_t seed = [] {
    const char* env = std::getenv("ZQ_SWEEP_SEED");
    uint64_t s;
    if (env != nullptr && *env != '\0') {
      s = std::strtoull(env, nullptr, 0);
    } else {
      s = Mix(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
              (static_cast<uint64_t>(std::random_device()()) << 32));
    }
    std::printf("robustness sweep seed: ZQ_SWEEP_SEED=0x%016" PRIx64 "\n", s);
    std::fflush(stdout);
    return s;
  }();
  return seed;
}

inline double SweepSeconds() {
  const char* env = std::getenv("ZQ_SWEEP_SECONDS");
  const double s = env != nullptr ? std::atof(env) : 3.0;
  return s > 0.0 ? s : 0.0;
}

inline int32_t SweepRounds() {
  const char* env = std::getenv("ZQ_SWEEP_ROUNDS");
  return env != nullptr ? std::max(0, std::atoi(env)) : -1;
}

// splitmix64: the same sequence on every platform and compiler.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Bits() { return static_cast<uint32_t>(Next() >> 32); }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  int32_t Between(int32_t lo, int32_t hi) {  // inclusive
    return static_cast<int32_t>(static_cast<int64_t>(lo) +
                                static_cast<int64_t>(Next() % (uint64_t(int64_t(hi) - lo) + 1)));
  }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  // Spread evenly over the powers of two between lo and hi (inclusive, lo >= 1): small values
  // are as likely as large ones.
  int32_t LogBetween(int32_t lo, int32_t hi) {
    int32_t bits = 0;
    while (bits < 31 && (int64_t{1} << (bits + 1)) <= hi) ++bits;
    const int32_t k = static_cast<int32_t>(Below(static_cast<uint32_t>(bits) + 1));
    const int64_t base = int64_t{1} << k;
    const int64_t v = base + static_cast<int64_t>(Next() % static_cast<uint64_t>(base));
    return static_cast<int32_t>(std::min<int64_t>(hi, std::max<int64_t>(lo, v)));
  }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(static_cast<uint32_t>(v.size()))];
  }
  template <typename T>
  void Shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[Below(static_cast<uint32_t>(i))]);
  }

 private:
  uint64_t state_;
};

// ---- Pins ---------------------------------------------------------------------------------
// Modules whose outputs keep changing in their default state, so they are not expected to sleep.
inline const std::set<std::string>& NeverSleeps() {
  static const std::set<std::string> names = {
      "ZQ_Host_BPM",          // polls the host's tempo on every call
      "ZQ_Multi_Out_Osc2_4",  // an oscillator runs while it has a waveform
  };
  return names;
}

inline bool IsLinkInput(const PinInfo& p) { return p.name.rfind("< ", 0) == 0; }
inline bool IsLinkOutput(const PinInfo& p) { return !p.name.empty() && p.name.back() == '>'; }
// An input the audio side reads, other than a link (whose values are addresses).
inline bool IsDrivable(const PinInfo& p) {
  return !p.PanelOnly() && !IsLinkInput(p) && (p.IsInput() || p.direction == DR_SPECIAL);
}

inline float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The values of the fixed sweep.
inline std::vector<float> HostileFloats(bool finiteOnly) {
  std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, 0.5f, 12.0f, 1e-7f};
  if (!finiteOnly) {
    v.push_back(std::numeric_limits<float>::quiet_NaN());
    v.push_back(std::numeric_limits<float>::infinity());
    v.push_back(-std::numeric_limits<float>::infinity());
    v.push_back(FromBits(0x7FA00001u));  // signalling NaN
  }
  return v;
}

// The random part's values: the fixed ones, the extremes of the format and ordinary signals.
inline const std::vector<float>& FiniteExtremes() {
  static const std::vector<float> v = [] {
    std::vector<float> f = HostileFloats(true);
    const float more[] = {FLT_MAX,
                          -FLT_MAX,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(),
                          FLT_MIN,
                          -FLT_MIN,
                          1e10f,
                          -1e10f,
                          0.1f,
                          -0.1f,
                          2.0f,
                          10.0f,
                          -10.0f,
                          100.0f,
                          1000.0f,
                          0.999999f,
                          1.000001f,
                          16777216.0f,
                          2147483648.0f,
                          -2147483648.0f,
                          4294967296.0f};
    f.insert(f.end(), std::begin(more), std::end(more));
    return f;
  }();
  return v;
}

inline const std::vector<float>& NonFiniteValues() {
  static const std::vector<float> v = {
      std::numeric_limits<float>::quiet_NaN(), FromBits(0xFFC00000u), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), FromBits(0x7FA00001u), FromBits(0xFFFFFFFFu)};
  return v;
}

inline float RandomFloat(Rng& rng, bool finiteOnly) {
  switch (rng.Below(6)) {
    case 0:
    case 1: return rng.Pick(FiniteExtremes());
    case 2:
      if (!finiteOnly) return rng.Pick(NonFiniteValues());
      return rng.Pick(FiniteExtremes());
    case 3: {
      // Any pattern of the format.
      for (;;) {
        const float f = FromBits(rng.Bits());
        if (!finiteOnly || std::isfinite(f)) return f;
      }
    }
    default:
      // An ordinary signal between -2 and 2 (-20 V to 20 V).
      return static_cast<float>(static_cast<int32_t>(rng.Bits() >> 8) - 0x800000) / static_cast<float>(0x400000);
  }
}

// The range a float pin's text gives ("max,min,..." in volts for audio pins); ±1e6 where none.
// Beyond its range an input may overflow the arithmetic it feeds by design (a gain of 1e30, a
// feedback of 2, FLT_MAX quantised), so only in-range inputs promise finite outputs.
struct FloatRange {
  float lo = -1e6f;
  float hi = 1e6f;
};

inline FloatRange RangeOf(const PinInfo& p) {
  FloatRange r;
  const std::string& t = p.extraText;
  const size_t comma = t.find(',');
  if (comma == std::string::npos) return r;
  const std::string first = t.substr(0, comma);
  const size_t next = t.find(',', comma + 1);
  const std::string second = t.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  char* end1 = nullptr;
  char* end2 = nullptr;
  const double max = std::strtod(first.c_str(), &end1);
  const double min = std::strtod(second.c_str(), &end2);
  if (first.empty() || second.empty() || *end1 != '\0' || *end2 != '\0' || !(min <= max)) return r;
  const double scale = p.type == DT_FSAMPLE ? 0.1 : 1.0;  // audio pins: 1.0 stands for 10 V
  r.lo = static_cast<float>(min * scale);
  r.hi = static_cast<float>(max * scale);
  return r;
}

inline bool InRange(const PinInfo& p, float v) {
  const FloatRange r = RangeOf(p);
  return std::isfinite(v) && v >= r.lo && v <= r.hi;
}

// What a round feeds its float inputs.
enum class Values {
  kInRange,  // within each pin's range, its edges and the tiny values in it: outputs stay finite
  kFinite,   // any finite value, FLT_MAX and the smallest denormal among them
  kAny,      // also NaN, infinity, signalling NaN
};

inline float RandomFloatFor(Rng& rng, const PinInfo& p, Values values) {
  if (values != Values::kInRange) return RandomFloat(rng, values == Values::kFinite);
  const FloatRange r = RangeOf(p);
  switch (rng.Below(8)) {
    case 0: return r.lo;
    case 1: return r.hi;
    case 2: return std::nextafter(r.lo, r.hi);
    case 3: {
      static const std::vector<float> tiny = {0.0f,
                                              -0.0f,
                                              std::numeric_limits<float>::denorm_min(),
                                              -std::numeric_limits<float>::denorm_min(),
                                              FLT_MIN,
                                              -FLT_MIN,
                                              1e-40f,
                                              -1e-40f,
                                              1e-7f};
      const float v = rng.Pick(tiny);
      return v >= r.lo && v <= r.hi ? v : r.lo;
    }
    default: {
      const double u = static_cast<double>(rng.Bits() >> 8) / static_cast<double>(1u << 24);
      const float v = static_cast<float>(static_cast<double>(r.lo) + (static_cast<double>(r.hi) - r.lo) * u);
      return std::min(r.hi, std::max(r.lo, v));
    }
  }
}

inline std::vector<int32_t> HostileChoices(const PinInfo& p) {
  const auto items = zqhost::ParseChoiceList(p.extraText);
  std::set<int32_t> v = {-32768, -1000, -1, 0, 1, 1000, 32767};
  if (!items.empty()) {
    int32_t lo = items.front().value, hi = items.front().value;
    for (const auto& i : items) {
      lo = std::min(lo, i.value);
      hi = std::max(hi, i.value);
    }
    v.insert({lo - 1, lo, hi, hi + 1, lo - 2, hi + 2});
  }
  return std::vector<int32_t>(v.begin(), v.end());
}

inline int32_t RandomChoice(Rng& rng, const PinInfo& p) {
  const auto items = zqhost::ParseChoiceList(p.extraText);
  if (!items.empty() && rng.OneIn(2)) return items[rng.Below(static_cast<uint32_t>(items.size()))].value;
  if (rng.OneIn(2)) {
    const std::vector<int32_t> v = HostileChoices(p);
    return v[rng.Below(static_cast<uint32_t>(v.size()))];
  }
  return static_cast<int16_t>(rng.Bits());
}

inline int32_t RandomWhole(Rng& rng) {
  static const std::vector<int32_t> v = {INT32_MIN, INT32_MIN + 1, -65536,        -1,       0, 1, 2, 127, 128, 255, 256,
                                         65535,     65536,         INT32_MAX - 1, INT32_MAX};
  return rng.OneIn(2) ? rng.Pick(v) : static_cast<int32_t>(rng.Bits());
}

inline std::vector<std::string> HostileTexts() {
  return {"", std::string(5000, 'x'), "/", "/nonexistent/dir/file", "\x01\x7f\xff,,,;;", "0", std::string(300, '9')};
}

inline std::string RandomText(Rng& rng) {
  if (rng.OneIn(2)) return rng.Pick(HostileTexts());
  std::string s(rng.LogBetween(1, 4096), ' ');
  const bool printable = rng.OneIn(2);
  for (char& c : s) {
    const uint32_t b = rng.Bits();
    c = printable ? static_cast<char>(0x20 + b % 95) : static_cast<char>(1 + b % 255);
  }
  return s;
}

inline const std::vector<uint32_t>& HostileMidi() {
  static const std::vector<uint32_t> words = [] {
    std::vector<uint32_t> w;
    for (uint32_t type = 0x80; type <= 0xE0; type += 0x10)
      for (uint32_t ch : {0u, 5u, 15u}) {
        w.push_back(type | ch | (60u << 8) | (100u << 16));
        w.push_back(type | ch | (127u << 8) | (127u << 16));
        w.push_back(type | ch | (0u << 8) | (0u << 16));
      }
    for (uint32_t cc : {0u, 1u, 7u, 64u, 120u, 123u, 127u}) w.push_back(0xB0u | (cc << 8) | (127u << 16));
    w.push_back(0xFFFFFFFFu);  // every bit set, data bytes out of range
    w.push_back(0x00000000u);
    w.push_back(0x000000F8u);  // clock
    w.push_back(0x00FF90FFu);
    w.push_back(0x7F7F9000u | 0x0Fu);
    return w;
  }();
  return words;
}

inline uint32_t RandomMidiWord(Rng& rng) {
  switch (rng.Below(4)) {
    case 0: return rng.Pick(HostileMidi());
    case 1: return rng.Bits();  // anything, also data bytes above 0x7F
    default: {
      // A well-formed message of any type on any channel.
      const uint32_t status = 0x80u | (rng.Below(7) << 4) | rng.Below(16);
      return status | (rng.Below(128) << 8) | (rng.Below(128) << 16);
    }
  }
}

// ---- Checks -------------------------------------------------------------------------------
// What the module sent since the last check: every data byte within 0..0x7F, the high byte
// clear, never a clock in the past. Answers false at the first fault.
inline bool CheckMidi(Instance& m, size_t& seen, const std::string& context) {
  for (; seen < m.midiOut.size(); ++seen) {
    const zqhost::MidiRecord& r = m.midiOut[seen];
    if ((r.word & 0xFF808000u) != 0) {
      ADD_FAILURE() << context << ": MIDI word 0x" << std::hex << r.word << " has a data byte above 0x7F";
      return false;
    }
    if (static_cast<int32_t>(r.clock - r.sentAt) < 0) {
      ADD_FAILURE() << context << ": MIDI word 0x" << std::hex << r.word << std::dec << " sent for clock " << r.clock
                    << " at " << r.sentAt;
      return false;
    }
  }
  return true;
}

// Every sample output is finite over the whole buffer. Answers false at the first fault.
inline bool CheckFinite(Instance& m, const std::string& context) {
  for (const PinInfo& p : m.pins()) {
    if (!p.IsOutput() || p.type != DT_FSAMPLE || IsLinkOutput(p) || p.name.empty()) continue;
    for (int32_t i = 0; i < m.bufferCapacity(); ++i) {
      const float s = m.Sample(p.index, i);
      if (!std::isfinite(s)) {
        ADD_FAILURE() << context << ": output \"" << p.name << "\" sample " << i << " is " << s;
        return false;
      }
    }
  }
  return true;
}

// ---- A surface to paint on: the portable canvas, or a memory device context on Windows. ----
class Surface {
 public:
  Surface(int32_t width, int32_t height) {
#if defined(_WIN32)
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
#else
    canvas_ = std::make_unique<platform::Canvas>(width, height, 0xFF202020u);
#endif
  }
  ~Surface() {
#if defined(_WIN32)
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
#endif
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  int32_t Dc() const {
#if defined(_WIN32)
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(dc_));
#else
    return canvas_->Dc();
#endif
  }

 private:
#if defined(_WIN32)
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
#else
  std::unique_ptr<platform::Canvas> canvas_;
#endif
};

// Panel sizes and points a host may hand over: empty, negative, one pixel, the largest window,
// and the points around and far outside them.
inline int32_t RandomExtent(Rng& rng) {
  static const std::vector<int32_t> v = {0, 1, 2, -1, -100, 7, 15, 16, 64, 100, 399, 400, 1000, 4096, 32767};
  return rng.OneIn(3) ? rng.Between(1, 1200) : rng.Pick(v);
}

inline int32_t RandomCoordinate(Rng& rng, int32_t extent) {
  static const std::vector<int32_t> v = {INT32_MIN, INT32_MIN + 1, -65536, -32768,  -1000,         -2,       -1, 0, 1,
                                         32767,     32768,         65535,  1000000, INT32_MAX - 1, INT32_MAX};
  switch (rng.Below(4)) {
    case 0: return rng.Pick(v);
    case 1: return extent + rng.Between(-2, 2);
    default: return extent > 0 ? rng.Between(-4, extent + 4) : rng.Between(-4, 400);
  }
}

inline int32_t RandomKeyFlags(Rng& rng) {
  static const std::vector<int32_t> v = {MOUSE_LEFT,
                                         MOUSE_RIGHT,
                                         MOUSE_LEFT | MOUSE_SHIFT,
                                         MOUSE_LEFT | MOUSE_CONTROL,
                                         MOUSE_RIGHT | MOUSE_SHIFT,
                                         0,
                                         MOUSE_LEFT | MOUSE_RIGHT,
                                         -1,
                                         0x7FFFFFF0};
  return rng.Pick(v);
}

// ---- One interface thread for the panels of several instances. ----------------------------
// Work posted runs in order; between the works the thread delivers what waits for the panels
// of the instances attached to it (module messages, pin changes), as they arrive.
class InterfaceThread {
 public:
  InterfaceThread() : thread_([this] { Main(); }) {}
  ~InterfaceThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  InterfaceThread(const InterfaceThread&) = delete;
  InterfaceThread& operator=(const InterfaceThread&) = delete;

  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  // Runs the work on the thread and waits until it is done (the watchdog guards the wait).
  void Run(std::function<void()> work, const std::string& what) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    Post([&] {
      work();
      std::lock_guard<std::mutex> lock(done_mutex);
      done = true;
      done_cv.notify_all();
    });
    Guard g("waiting for the interface thread: " + what);
    std::unique_lock<std::mutex> lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
  }
  // Waits until everything posted so far has run and the attached panels have taken what
  // waited for them.
  void Sync() {
    Run(
        [this] {
          for (Instance* i : attached_) {
            Guard g("panel work of an attached instance");
            i->PumpPanel();
          }
        },
        "sync");
  }
  void Attach(Instance* instance) {
    Run([this, instance] { attached_.push_back(instance); }, "attach");
  }
  void Detach(Instance* instance) {
    Run([this,
         instance] { attached_.erase(std::remove(attached_.begin(), attached_.end(), instance), attached_.end()); },
        "detach");
  }

 private:
  void Main() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!work_.empty()) {
        std::function<void()> w = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        w();
        lock.lock();
        continue;
      }
      if (stop_) return;
      lock.unlock();
      int32_t delivered = 0;
      for (Instance* i : attached_) {
        Guard g("panel work of an attached instance");
        delivered += i->PumpPanel();
      }
      lock.lock();
      if (delivered == 0 && work_.empty() && !stop_) cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  std::vector<Instance*> attached_;  // touched on the thread only
  bool stop_ = false;
  std::thread thread_;
};

// Several modules wait in the base's empty process function until an input changes, so every
// input is touched once (its value announced as a change); then one short note on every channel
// of every MIDI input, and blocks enough for the notes to end and every countdown to run out.
inline void Settle(Instance& m, int32_t blocks = 40) {
  m.RunBlocks(2);
  for (const PinInfo& p : m.pins())
    if (p.IsInput() && !p.PanelOnly() && !IsLinkInput(p) && p.type != DT_MIDI_WORDS)
      m.SendStatusEvent(p.index, PIN_ONE_CHANGE);
  m.RunBlocks(2);
  for (const PinInfo& p : m.pins())
    if (p.IsInput() && p.type == DT_MIDI_WORDS)
      for (uint32_t ch = 0; ch < 16; ++ch) {
        m.QueueMidi(p.index, 0x90u | ch | (60u << 8) | (100u << 16), m.clock() + ch);
        m.QueueMidi(p.index, 0x80u | ch | (60u << 8), m.clock() + 100 + ch);
      }
  m.RunBlocks(blocks);
}

// ---- Instrument files for the loader ---------------------------------------------------------
struct InstrumentFiles {
  ~InstrumentFiles() {
    for (const std::string* p : {&small, &large, &truncated, &garbage}) std::remove(p->c_str());
  }
  std::string small;      // two samples, mono and stereo
  std::string large;      // 24 samples of 65536 frames: a load that takes a while
  std::string truncated;  // the small file cut inside its second sample
  std::string garbage;    // the right magic, then noise
};

inline const InstrumentFiles& TheInstrumentFiles() {
  static const InstrumentFiles& files = []() -> const InstrumentFiles& {
    using zqfixture::Pcm16;
    using zqfixture::Zqi;
    static InstrumentFiles f;
    const std::string tag = std::to_string(static_cast<long>(ZQ_SWEEP_PID()));
    Zqi small = Zqi::Zone(2);
    small.Entry(1).Name("first").Fmt(1, 1, 44100, 16).Data(Pcm16({1000, 2000, 3000, 4000}));
    small.Entry(0);
    small.Entry(1).Name("third").Fmt(1, 2, 22050, 16).Data(Pcm16({10, -10, 20, -20, 30, -30}));
    small.EndEntry();
    f.small = small.Write("sweep_small_" + tag);
    Zqi cut = small;
    cut.b.data.resize(cut.b.data.size() - 20);
    f.truncated = cut.Write("sweep_truncated_" + tag);
    Zqi large = Zqi::KeyMap(1);
    std::vector<int32_t> frames(65536);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int32_t>((i * 7919u) % 65536u) - 32768;
    for (int32_t n = 0; n < 24; ++n) large.Entry(1).Fmt(1, 1 + n % 2, 44100, 16).Data(Pcm16(frames));
    large.EndEntry();
    f.large = large.Write("sweep_large_" + tag);
    Zqi noise = Zqi::Zone(0);
    Rng rng(0x5EED);
    for (int32_t i = 0; i < 4096; ++i) noise.b.u8(static_cast<uint8_t>(rng.Bits()));
    f.garbage = noise.Write("sweep_garbage_" + tag);
    return f;
  }();
  return files;
}

inline std::vector<std::string> InstrumentPaths() {
  const InstrumentFiles& f = TheInstrumentFiles();
  return {f.small, f.large, f.truncated, f.garbage, "/nonexistent/dir/none.ZQi", "", "/"};
}

// Gives a loader a file to load and, on every third round, background loading; other modules
// are left as they are.
inline void PrepareLoads(Instance& m, int32_t round) {
  const int32_t file = m.Pin("Instrument File");
  if (file >= 0) m.SetText(file, round % 2 == 0 ? TheInstrumentFiles().small : TheInstrumentFiles().truncated, false);
  const int32_t system = m.Pin("Loading System");
  if (system >= 0 && m.pins()[static_cast<size_t>(system)].type == DT_CHOICE)
    m.SetInt(system, round % 3 == 1 ? 1 : 0, false);
}

inline std::vector<std::string> Deliverables() {
  std::vector<std::string> names = zqtest::BuiltDeliverables();
  if (names.empty()) names.push_back("ZQ_Host_BPM");  // fails loudly in SetUp if missing
  return names;
}

}  // namespace sweep
