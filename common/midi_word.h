// MidiWord: one MIDI message in a 32-bit word (status in bits 0-7, data bytes in 8-15 and 16-23).
#pragma once

#include <cstdint>

namespace zq {

enum : uint32_t {
  kMidiNoteOff = 0x80,
  kMidiNoteOn = 0x90,
  kMidiPolyPressure = 0xA0,
  kMidiController = 0xB0,
  kMidiProgram = 0xC0,
  kMidiChannelPressure = 0xD0,
  kMidiPitchBend = 0xE0,
};
enum : uint32_t { kAllNotesOff = 123, kAllSoundOff = 120 };

inline uint32_t MidiStatus(uint32_t word) { return word & 0xFFu; }
inline uint32_t MidiType(uint32_t word) { return word & 0xF0u; }
inline uint32_t MidiChannel(uint32_t word) { return word & 0x0Fu; }
inline uint32_t MidiData1(uint32_t word) { return (word >> 8) & 0xFFu; }
inline uint32_t MidiData2(uint32_t word) { return (word >> 16) & 0xFFu; }

// Builds a word; data bytes are masked to seven bits, the channel to four.
inline uint32_t MakeMidiWord(uint32_t type, uint32_t channel, uint32_t data1, uint32_t data2) {
  return (type & 0xF0u) | (channel & 0x0Fu) | ((data1 & 0x7Fu) << 8) | ((data2 & 0x7Fu) << 16);
}

inline bool IsNoteOn(uint32_t word) { return MidiType(word) == kMidiNoteOn && MidiData2(word) != 0; }
// A note-on with velocity 0 counts as a note-off.
inline bool IsNoteOff(uint32_t word) {
  return MidiType(word) == kMidiNoteOff || (MidiType(word) == kMidiNoteOn && MidiData2(word) == 0);
}
// A received word as a module handles and forwards it: the status byte and two seven-bit data
// bytes; any bit beyond them is cleared. Well-formed words pass unchanged.
inline uint32_t WellFormedMidiWord(uint32_t word) { return word & 0x007F7FFFu; }

// A note-off built from a note-on: the high nibble 9 becomes 8.
inline uint32_t NoteOffFromNoteOn(uint32_t word) { return (word & ~0xF0u) | kMidiNoteOff; }

// How far ahead a sent word may always lie (about 6.7 hours at 44100 Hz), wherever now is.
constexpr uint32_t kSendClockReach = 0x40000000u;

// The clock for a word due `offset` samples after now (truncated toward zero), never earlier than
// now. The 32-bit sample clock wraps, so only half of its cycle lies ahead of now as a signed
// difference. The offset is kept up to the end of now's half of the cycle (0x7FFFFFFF or
// 0xFFFFFFFF), where a host that reads clocks as plain signed or unsigned values also finds the
// word after now, or up to kSendClockReach when that end is nearer (an ordinary note crosses the
// wrap); a longer offset (the gate of a vanishing tempo) is held at that limit. An offset of 0 or
// less, or one that does not compare, gives now.
inline uint32_t SendClockAfter(uint32_t now, double offset) {
  if (!(offset >= 1.0)) return now;
  const uint32_t to_half_end = 0x7FFFFFFFu - (now & 0x7FFFFFFFu);
  const uint32_t reach = to_half_end > kSendClockReach ? to_half_end : kSendClockReach;
  if (offset >= static_cast<double>(reach)) return now + reach;
  return now + static_cast<uint32_t>(offset);
}

}  // namespace zq
