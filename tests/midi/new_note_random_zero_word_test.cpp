// ZQ_Midi_New_Note_ModFX's process-wide generator at the tick count that makes its first word 0
// (alone in its executable: the first Startup in the process seeds the generator).
#include "new_note_random.h"

namespace {

// 0x5446FECE makes the first word exactly 0 after seeding; it must become 0xAB89EFCD.
TEST(NewNoteRandom, ZeroWordAfterSeeding) {
  const uint32_t t = 0x5446FECEu;
  const uint32_t m = t ^ (((((t & 0xFFu) << 8) | ((t >> 8) & 0xFFu))) << 16);
  ASSERT_EQ(static_cast<uint32_t>(0x65470132u + m), 0u);
  new_note_random::CheckDraws(t);
}

}  // namespace
