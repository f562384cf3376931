// The note sequencer's pattern model, shared by its audio side and its panel: steps, patterns,
// the "ES" store texts, the gate table and the words the audio side sends to the panel.
#pragma once

#include <cstdint>
#include <cstring>

namespace noteseq {

constexpr int32_t kPatternCount = 64;
constexpr int32_t kStepCount = 64;
constexpr int32_t kStepBytes = 4 * kStepCount;                 // 256: the text of one store pin
constexpr int32_t kPatternBytes = kStepBytes + 1;              // 257: steps and their terminator
constexpr int32_t kBankBytes = kPatternBytes * kPatternCount;  // 16448

// Field ranges of a step.
constexpr uint8_t kNoteMin = 1, kNoteMax = 129, kRestNote = 129;
constexpr uint8_t kVelocityMin = 1, kVelocityMax = 100;
constexpr uint8_t kGateMin = 1, kGateMax = 112, kDefaultGate = 26;
constexpr uint8_t kChannelMin = 1, kChannelMax = 16;

// One step: four bytes, never zero when valid.
struct NoteStep {
  uint8_t note;           // 1..128: MIDI note + 1; 129: rest
  uint8_t velocity;       // percent, 1..100
  uint8_t gate;           // index into GateTable, 1..112
  uint8_t channelOutput;  // bits 0-4: channel 1..16; bits 5-7: output 0..7

  bool IsRest() const { return note == kRestNote; }
  // The channel nibble of a status byte (0..15) and the output (0..7).
  uint32_t StatusChannel() const { return (static_cast<uint32_t>(channelOutput) - 1u) & 15u; }
  int32_t Output() const { return channelOutput >> 5; }
  // As the panel shows them.
  int32_t Channel() const { return channelOutput & 31; }
};
static_assert(sizeof(NoteStep) == 4, "a step is four bytes");

constexpr NoteStep DefaultStep = {kRestNote, 100, kDefaultGate, 1};

inline uint8_t MakeChannelOutput(int32_t channel, int32_t output) {
  return static_cast<uint8_t>(channel + 32 * output);
}

inline uint8_t ClampByte(uint8_t value, uint8_t low, uint8_t high) {
  return value < low ? low : (value > high ? high : value);
}

// Brings a step from outside (a store text, a file) into the fields' ranges, so that no gate
// indexes past the table, no velocity becomes 0, no note-on turns into a note-off and no byte is
// zero (which would cut a store text short).
inline NoteStep ClampStep(NoteStep step) {
  step.note = ClampByte(step.note, kNoteMin, kNoteMax);
  step.velocity = ClampByte(step.velocity, kVelocityMin, kVelocityMax);
  step.gate = ClampByte(step.gate, kGateMin, kGateMax);
  const uint8_t channel = ClampByte(static_cast<uint8_t>(step.channelOutput & 31), kChannelMin, kChannelMax);
  step.channelOutput = static_cast<uint8_t>((step.channelOutput & 0xE0) | channel);
  return step;
}

// 64 steps and one zero byte: 257 bytes, the layout of the bank file.
struct NotePattern {
  NoteStep steps[kStepCount];
  uint8_t terminator;

  void Fill(NoteStep step) {
    for (NoteStep& s : steps) s = step;
    terminator = 0;
  }
  void ClampSteps() {
    for (NoteStep& s : steps) s = ClampStep(s);
    terminator = 0;
  }
  uint8_t* StepBytes() { return reinterpret_cast<uint8_t*>(steps); }
  const uint8_t* StepBytes() const { return reinterpret_cast<const uint8_t*>(steps); }

  // The store text: the step bytes up to the first zero byte, at most 256. Fills text (which
  // holds at least 257 bytes) and answers its length.
  int32_t ToStoreText(char* text) const {
    const uint8_t* bytes = StepBytes();
    int32_t n = 0;
    while (n < kStepBytes && bytes[n] != 0) {
      text[n] = static_cast<char>(bytes[n]);
      ++n;
    }
    text[n] = '\0';
    return n;
  }

  // Copies a store text over the steps from step 0 byte 0, at most 256 bytes, stopping at the
  // text's end; later bytes keep their values. The steps are then brought into range.
  // Answers the number of bytes copied.
  int32_t FromStoreText(const char* text) {
    if (text == nullptr) return 0;
    uint8_t* bytes = StepBytes();
    int32_t n = 0;
    while (n < kStepBytes && text[n] != '\0') {
      bytes[n] = static_cast<uint8_t>(text[n]);
      ++n;
    }
    if (n > 0) ClampSteps();
    return n;
  }
};
static_assert(sizeof(NotePattern) == kPatternBytes, "a pattern is 257 bytes");

struct PatternBank {
  NotePattern patterns[kPatternCount];

  void FillDefault() {
    for (NotePattern& p : patterns) p.Fill(DefaultStep);
  }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(patterns); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(patterns); }
};
static_assert(sizeof(PatternBank) == kBankBytes, "a bank is 16448 bytes");

inline bool ValidPattern(int32_t p) { return p >= 0 && p < kPatternCount; }
inline bool ValidStep(int32_t s) { return s >= 0 && s < kStepCount; }

// Gate lengths in hundredths of a beat for the gate indexes 1..112 (entry 0 is index 1).
struct GateTableData {
  int32_t lengths[kGateMax];
  constexpr GateTableData() : lengths() {
    for (int32_t g = 1; g <= kGateMax; ++g) {
      lengths[g - 1] = g <= 20 ? g : (g <= 56 ? 5 * g - 80 : 25 * g - 1200);
    }
  }
};
constexpr GateTableData kGateTable{};

// The length of gate index g; only valid indexes may be asked (a step's gate after ClampStep).
inline int32_t GateLength(uint8_t gate) { return kGateTable.lengths[ClampByte(gate, kGateMin, kGateMax) - 1]; }

// ---- Words from the audio side to the panel ----
constexpr uint32_t kNoPositionWord = 0x7FFFFFFFu;

inline uint32_t PlayPositionWord(int32_t pattern, int32_t step) {
  return static_cast<uint32_t>(pattern) * 0x1000000u + static_cast<uint32_t>(step) * 0x10000u + 0xFFFFu;
}
inline bool IsPlayPositionWord(uint32_t w) { return (w & 0xFFFFu) == 0xFFFFu; }

// The MIDI record mode as the panel's words carry it: the "Midi Record Mode" value plus one.
enum class RecordMode : int32_t { kOff = 0, kStep = 1, kPosition = 2, kNext = 3 };
// The mode of a "Midi Record Mode" value (-1 OFF, 0 Step, 1 Position, 2 Next); any other is off.
inline RecordMode RecordModeOfPin(int32_t value) {
  return value >= -1 && value <= 2 ? static_cast<RecordMode>(value + 1) : RecordMode::kOff;
}
inline uint32_t RecordModeWord(RecordMode mode) { return static_cast<uint32_t>(mode) + 0xFF000000u; }
inline bool IsRecordModeWord(uint32_t w) { return !IsPlayPositionWord(w) && (w >> 24) == 0xFFu; }

// Position codes of a recorded note (bits 24-31).
constexpr uint32_t kRecordCodeNone = 0;
constexpr uint32_t kRecordCodePosition = 0x80;  // + step
constexpr uint32_t kRecordCodeNext = 0x81;      // + step
constexpr uint32_t kRecordedRestNote = 128;

}  // namespace noteseq
