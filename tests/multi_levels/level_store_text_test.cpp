// The level store text: five-byte seven-bit words and the 90-byte text of eighteen words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/level_store_text.h"

namespace {

using zq::LevelStoreText;
using zq::SevenBitWord;

// Copies the bits instead of converting the value, so -0.0f gives 0x80000000 while 0.0f gives 0, a
// difference that a float comparison cannot see.
uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Reference packing written out from the layout: byte k carries bits 7k..7k+6 plus 1, byte 4 bits 28-31.
std::vector<int> ReferenceBytes(uint32_t w) {
  // Division and remainder by powers of 128 take the place of shifts and masks. For 1.0f,
  // 0x3F800000 / 2097152 is 508, and 508 % 128 + 1 is 125; the top four bits are 3, which gives 4.
  // The added 1 keeps bytes 0-3 in 1..128 and byte 4 in 1..16.
  return {static_cast<int>(w % 128u) + 1, static_cast<int>((w / 128u) % 128u) + 1,
          static_cast<int>((w / 16384u) % 128u) + 1, static_cast<int>((w / 2097152u) % 128u) + 1,
          static_cast<int>(w / 268435456u) + 1};
}

TEST(SevenBitWord, WorkedValuesAndRoundTrip) {
  struct Case {
    uint32_t bits;
    std::vector<int> bytes;
  };
  // The table mixes literal bytes with reference results. 0x0FE03F80 fills only the second and
  // fourth groups, so a bit that strays into a neighbouring group changes a byte that must be 1.
  const Case cases[] = {
      {BitsOf(0.0f), {1, 1, 1, 1, 1}},
      {BitsOf(1.0f), {1, 1, 1, 125, 4}},
      {BitsOf(-1.0f), {1, 1, 1, 125, 12}},
      {BitsOf(-0.0f), {1, 1, 1, 1, 9}},
      {BitsOf(0.5f), ReferenceBytes(0x3F000000u)},
      {BitsOf(0.1f), ReferenceBytes(0x3DCCCCCDu)},
      // Every seven-bit group all ones: bytes of value 128 (0x80) and 16.
      {0xFFFFFFFFu, {128, 128, 128, 128, 16}},
      {0x0FE03F80u, {1, 128, 1, 128, 1}},
      {0x7FC00001u, ReferenceBytes(0x7FC00001u)},
  };
  // Ties the reference function itself to a hand-worked result, since several cases above rely on
  // it: 0x3F000000 / 2097152 is 504, and 504 % 128 + 1 is 121.
  EXPECT_EQ(ReferenceBytes(0x3F000000u), (std::vector<int>{1, 1, 1, 121, 4}));
  for (const Case& c : cases) {
    unsigned char packed[5];
    SevenBitWord::Pack(c.bits, packed);
    std::vector<int> got(packed, packed + 5);
    EXPECT_EQ(got, c.bytes) << std::hex << c.bits;
    for (unsigned char b : packed) EXPECT_NE(b, 0) << "a packed text never holds a zero byte";
    EXPECT_EQ(SevenBitWord::Unpack(packed), c.bits) << std::hex << c.bits;
  }
}

TEST(SevenBitWord, BytesAreReadUnsigned) {
  // 0x80 in every position must give bits of 127, not a sign-extended value.
  const char text[5] = {static_cast<char>(0x80), static_cast<char>(0x80), static_cast<char>(0x80),
                        static_cast<char>(0x80), static_cast<char>(0x10)};
  EXPECT_EQ(SevenBitWord::Unpack(reinterpret_cast<const unsigned char*>(text)), 0xFFFFFFFFu);
}

TEST(LevelStoreText, FreshPanelStore) {
  LevelStoreText store;
  for (float& l : store.levels) l = 0.0f;
  store.minimum = -1.0f;
  store.maximum = 1.0f;
  char text[LevelStoreText::kLength + 1];
  // The non-zero fill means that the length of 90 checked below can only come from a terminator
  // that Pack wrote itself.
  std::memset(text, 0x55, sizeof text);
  store.Pack(text);
  std::string expected(80, '\x01');
  // The minimum comes before the maximum: -1.0 fills characters 80-84 and 1.0 characters 85-89.
  // They differ only in the last byte, 0x0C against 0x04, which holds the sign.
  expected += std::string("\x01\x01\x01\x7D\x0C\x01\x01\x01\x7D\x04", 10);
  EXPECT_EQ(std::strlen(text), 90u);
  EXPECT_EQ(std::string(text), expected);
}

TEST(LevelStoreText, RoundTripKeepsEveryBitPattern) {
  LevelStoreText store;
  const uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u,
                               0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u /* signalling NaN */,
                               0x00000001u, 0x3DCCCCCDu, 0xFFFFFFFFu, 0x12345678u,
                               0x40200000u, 0xC0A00000u, 0x3EAAAAABu, 0x807FFFFFu};
  // The patterns go in by memcpy because passing a signalling NaN through a float assignment may
  // turn it into a quiet one.
  for (int i = 0; i < 16; ++i) std::memcpy(&store.levels[i], &patterns[i], 4);
  const uint32_t lo = 0xC1200000u, hi = 0x41200000u;
  std::memcpy(&store.minimum, &lo, 4);
  std::memcpy(&store.maximum, &hi, 4);
  char text[LevelStoreText::kLength + 1];
  store.Pack(text);
  ASSERT_EQ(std::strlen(text), 90u);

  LevelStoreText back;
  std::memset(&back, 0, sizeof back);
  EXPECT_EQ(back.Unpack(text, 90), 18);
  for (int i = 0; i < 16; ++i) {
    uint32_t b;
    std::memcpy(&b, &back.levels[i], 4);
    EXPECT_EQ(b, patterns[i]) << i;
  }
  uint32_t bl, bh;
  std::memcpy(&bl, &back.minimum, 4);
  std::memcpy(&bh, &back.maximum, 4);
  EXPECT_EQ(bl, lo);
  EXPECT_EQ(bh, hi);
}

TEST(LevelStoreText, ShortTextReadsOnlyWholeWordsItHolds) {
  struct Case {
    size_t length;
    int words;
  };
  // The expected count is length / 5 rounded down and capped at 18: 84 characters give 16 words,
  // and 200 still give 18.
  const Case cases[] = {{0, 0}, {4, 0}, {5, 1}, {79, 15}, {80, 16}, {84, 16}, {85, 17}, {89, 17}, {90, 18}, {200, 18}};
  for (const Case& c : cases) {
    // The text lives in a buffer of exactly its length, so a read past it shows up under the
    // address sanitizer.
    std::vector<char> text(c.length == 0 ? 1 : c.length, '\x01');
    for (size_t i = 0; i + 5 <= c.length && i < 90; i += 5) text[i + 3] = '\x7D', text[i + 4] = '\x04';  // 1.0
    LevelStoreText store;
    // -3.0 marks fields that Unpack must leave alone. Words 0-15 are the levels, the 17th is the
    // minimum and the 18th the maximum, so a text of 85 characters changes the minimum but not the
    // maximum.
    for (float& l : store.levels) l = -3.0f;
    store.minimum = store.maximum = -3.0f;
    EXPECT_EQ(store.Unpack(text.data(), c.length), c.words) << c.length;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(store.levels[i], i < c.words ? 1.0f : -3.0f) << c.length << " " << i;
    EXPECT_EQ(store.minimum, c.words > 16 ? 1.0f : -3.0f) << c.length;
    EXPECT_EQ(store.maximum, c.words > 17 ? 1.0f : -3.0f) << c.length;
  }
}

}  // namespace
