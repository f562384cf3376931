// LevelStoreText: the sixteen-level panel's store text. Eighteen 32-bit words (sixteen levels, the
// minimum, the maximum; float bit patterns, 1.0 = 10 V) packed as five-byte seven-bit words, each
// byte 1 or more, then a terminating zero: 90 bytes of text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/signal.h"

namespace zq {

// One 32-bit word as five bytes, lowest bits first, each byte its bits plus 1 (never 0).
struct SevenBitWord {
  static constexpr size_t kBytes = 5;

  static void Pack(uint32_t w, unsigned char* out) {
    out[0] = static_cast<unsigned char>((w & 0x7Fu) + 1u);
    out[1] = static_cast<unsigned char>(((w >> 7) & 0x7Fu) + 1u);
    out[2] = static_cast<unsigned char>(((w >> 14) & 0x7Fu) + 1u);
    out[3] = static_cast<unsigned char>(((w >> 21) & 0x7Fu) + 1u);
    out[4] = static_cast<unsigned char>(((w >> 28) & 0x0Fu) + 1u);
  }

  // Each byte minus 1 as an unsigned 8-bit value, shifted into place and ORed.
  static uint32_t Unpack(const unsigned char* in) {
    const auto part = [](unsigned char c) { return static_cast<uint32_t>(static_cast<uint8_t>(c - 1u)); };
    return part(in[0]) | (part(in[1]) << 7) | (part(in[2]) << 14) | (part(in[3]) << 21) | (part(in[4]) << 28);
  }
};

struct LevelStoreText {
  static constexpr int32_t kLevels = 16;
  static constexpr int32_t kWords = 18;
  static constexpr size_t kLength = kWords * SevenBitWord::kBytes;         // 90, without the terminator
  static constexpr size_t kLevelsLength = kLevels * SevenBitWord::kBytes;  // 80

  float levels[kLevels];
  float minimum;
  float maximum;

  // Bit patterns go between words and floats with LoadBits and StoreBits, never through a float
  // value (on i386 a float return passes the x87 stack, which would quieten a signalling NaN).

  // Writes the 90 bytes and the terminator: out must hold kLength + 1 bytes.
  void Pack(char* out) const {
    unsigned char* p = reinterpret_cast<unsigned char*>(out);
    for (int32_t i = 0; i < kLevels; ++i) SevenBitWord::Pack(LoadBits(&levels[i]), p + SevenBitWord::kBytes * i);
    SevenBitWord::Pack(LoadBits(&minimum), p + kLevelsLength);
    SevenBitWord::Pack(LoadBits(&maximum), p + kLevelsLength + SevenBitWord::kBytes);
    p[kLength] = 0;
  }

  // Reads the words that a text of the given length holds completely: answers how many (0 to 18).
  // Words the text does not reach are left as they are; nothing past length is read.
  int32_t Unpack(const char* text, size_t length) {
    if (text == nullptr) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const int32_t words =
        static_cast<int32_t>(length / SevenBitWord::kBytes < kWords ? length / SevenBitWord::kBytes : kWords);
    for (int32_t i = 0; i < words; ++i) {
      const uint32_t w = SevenBitWord::Unpack(p + SevenBitWord::kBytes * i);
      StoreBits(i < kLevels ? &levels[i] : (i == kLevels ? &minimum : &maximum), w);
    }
    return words;
  }
};

}  // namespace zq
