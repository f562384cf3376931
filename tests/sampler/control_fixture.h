// A rig that plays notes into the multi-sampling control through the test host, with the
// hand-built blocks of instrument_blocks.h.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "common/signal.h"
#include "instrument_blocks.h"
#include "module_test.h"

namespace ctl {

// Drives the control as a host would and reads its output pins back. The constructor puts the
// block addresses on the link pins, starts the module, sets the choice inputs and runs one block,
// then clears the records, so a test sees only what happens afterwards. Play then makes one note
// out of two blocks, and the readers look at the pins it leaves.
enum : int32_t {
  kInstrumentLink = 0,
  kLayerModeIn = 1,
  kUserLink = 2,
  kParameters = 3,
  kTranspose = 4,
  kNoteShift = 5,
  kGate = 6,
  kPitch = 7,
  kVelocity = 8,
  kVelocityVolume = 9,
  kOffsetOut = 10,
  kActive = 31,
  kFxActive = 32,
};
// Layer k is 0 to 3 and takes five consecutive pins from 11: layer 2 has its active pin at 21 and
// its pan at 25. Layer 3 ends at 30, just below kActive.
constexpr int32_t ActivePin(int32_t k) { return 11 + 5 * k; }
constexpr int32_t SamplePin(int32_t k) { return 12 + 5 * k; }
constexpr int32_t RatePin(int32_t k) { return 13 + 5 * k; }
constexpr int32_t LevelPin(int32_t k) { return 14 + 5 * k; }
constexpr int32_t PanPin(int32_t k) { return 15 + 5 * k; }
// With send 0 or 1 the pins run from 33 to 40, the range the constructor marks as connected.
constexpr int32_t SendPin(int32_t k, int32_t send) { return 33 + 2 * k + send; }

enum : int16_t { kUser = 0, kInstrument = 1 };

struct RigOptions {
  const void* instrument = nullptr;
  const void* user = nullptr;
  int16_t source = kInstrument;
  int16_t layerMode = kModeFromHeader;
  bool sendsConnected = false;
  bool fxActive = false;
  bool active = true;
  zqhost::InstanceOptions instance;
};

class Rig {
 public:
  Rig(const zqhost::Library& library, const RigOptions& o) : m(library, o.instance) {
    if (o.instrument != nullptr) m.MarkConnected(kInstrumentLink);
    if (o.user != nullptr) m.MarkConnected(kUserLink);
    if (o.sendsConnected)
      for (int32_t pin = 33; pin <= 40; ++pin) m.MarkConnected(pin);
    // No status event here, since the module has not started yet; the addresses are already in
    // place when Startup runs.
    SetLink(kInstrumentLink, o.instrument, false);
    SetLink(kUserLink, o.user, false);
    m.Startup();
    m.SetInt(kParameters, o.source);
    m.SetInt(kLayerModeIn, o.layerMode);
    m.SetInt(kFxActive, o.fxActive ? 1 : 0);
    m.SetInt(kActive, o.active ? 1 : 0);
    m.RunBlock();
    m.ClearRecords();
  }

  // Puts a block address on a link input (every slot), optionally with a status event.
  void SetLink(int32_t pin, const void* block, bool notify = true) {
    for (int32_t i = 0; i < m.bufferCapacity(); ++i) m.SetSampleBits(pin, i, AddressBits(block));
    if (notify) m.SendStatusEvent(pin, PIN_ONE_CHANGE);
  }

  // A low gate for one block, then a block whose first sample has the gate high.
  void Play(int32_t note, float velocity) { PlayPitch(PitchOfNote(note), velocity); }
  // The low block gives each call a rising edge, even when the previous note left the gate at 0.8.
  void PlayPitch(float pitch, float velocity) {
    m.FillBuffer(kGate, 0.0f);
    m.RunBlock();
    m.FillBuffer(kPitch, pitch);
    m.FillBuffer(kVelocity, velocity);
    m.FillBuffer(kGate, 0.8f);
    m.RunBlock();
  }

  int32_t SampleNumber(int32_t k) const { return m.IntValue(SamplePin(k)); }
  int32_t ActiveOut(int32_t k) const { return m.IntValue(ActivePin(k)); }
  float Out(int32_t pin) { return m.Sample(pin, 0); }
  // Playing a note does not itself clear the records; call m.ClearRecords() first to count one
  // note's events.
  int32_t Announced(int32_t pin) const { return static_cast<int32_t>(m.StatusesOf(pin).size()); }

  zqhost::Instance m;
};

}  // namespace ctl
