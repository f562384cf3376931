// ZQ_GUI_Midi_64_Note_Seq2: a note-table sequencer of 64 patterns of 64 steps, played by eight
// access engines as MIDI, edited on its panel, with pattern files and MIDI step recording.
#include "common/module_base.h"
#include "common/module_exports.h"
#include "panels/note_seq/note_seq_module.h"
#include "panels/note_seq/panel.h"

namespace {

const zq::Description kDescription = {
    "ZQ_GUI_Midi_64_Note_Seq2",
    "GUI_64_Midi_Note_Tab2h_Presets_ZQ2008",
    "Multi-Pattern Midi Note Table/Sequencer x8 engine\n"
    "Ver:2.90\n"
    "Eight independent access playback engines share many user patterns.\n"
    "Each engine's Index/Access input gives sequential or random access to the notes of its pattern.\n"
    "Velocity, gate time, channel and output are set per note.\n"
    "Gate times are in beats relative to the Tempo_Reference input.\n"
    "Transpose each engine by up to 24 semitones either way.\n"
    "Active switches the module on and off.",
    kInterfaceVersion,
    {},
    zq::ReplaceFlags(0x180)};

}  // namespace

ZQ_MODULE_EXPORTS(noteseq::Module, noteseq::GuiModule, kDescription)
