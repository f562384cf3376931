// ZQ_Midi_New_Note_ModFX's process-wide generator at an ordinary tick count (alone in its
// executable: the first Startup in the process seeds the generator).
#include "new_note_random.h"

namespace {

TEST(NewNoteRandom, DrawsForAGivenTickCount) { new_note_random::CheckDraws(0x0012D687u); }

}  // namespace
