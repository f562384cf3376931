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

}  // namespace zq
