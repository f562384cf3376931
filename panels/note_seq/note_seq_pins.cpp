// The note sequencer's pin table: 64 store pins, the tempo, eight engines of five pins, the
// outputs, recording, and the panel's view and colour pins.
#include "panels/note_seq/note_seq_pins.h"

#include <string>

#include "common/note_names.h"
#include "common/number_list.h"
#include "common/numbered_names.h"
#include "common/pin_binding.h"
#include "panels/note_seq/note_seq_module.h"

namespace noteseq {

// Builds the table that gives each pin its name, direction, type, default and choice list and, for
// inputs the audio side reads as variables, the Module member that receives the value.
// CountingList makes the numbered choice texts, and a local Table object holds those texts beside
// the rows made from them. Rows are placed by the PinIndex constants, so the order of the
// assignments is free, but the constants must match what OnPinStatus and the panel use.
// Module::DescribePin answers the host's pin queries from the finished table.
std::string CountingList(const char* head, int32_t from, int32_t to) {
  std::string text = head;
  for (int32_t n = from; n <= to; ++n) {
    // With an empty head, 1 to 3 gives "1,2,3"; with "OFF=-1" it gives "OFF=-1,1,2,3".
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

namespace {

// 152 - 126 = 26 names. One name too many would not compile, but one too few would leave a null
// pointer at the end of the array.
constexpr int32_t kColourPinCount = PN_COUNT - PN_COLOUR0;  // 126..151
// Name c labels pin PN_COLOUR0 + c, and ColourSet::SetPin decodes the same order, so the two must
// change together.
const char* const kColourNames[kColourPinCount] = {
    "Text Red",
    "Text Green",
    "Text Blue",
    "Background Red",
    "Background Green",
    "Background Blue",
    "Grid Red",
    "Grid Green",
    "Grid Blue",
    "Note Red",
    "Note Green",
    "Note Blue",
    "Highlight Red",
    "Highlight Green",
    "Highlight Blue",
    "Text Alpha (blend)",
    "Background Alpha (blend)",
    "Grid Alpha (blend)",
    "Note Alpha (blend)",
    "Highlight Alpha (blend)",
    "Shading Red",
    "Shading Green",
    "Shading Blue",
    "Shading Alpha (blend)",
    "Shading X%",
    "Shading Y%",
};

}  // namespace

// The 152 pin rows, bound to the audio side's variables (the panel-only pins 119..151 have none);
// names and lists are built at the first use and kept for the library's life.
const zq::BoundPin<Module>* Module::Pins() {
  // The rows are built from character pointers into these names and lists; keeping them in one
  // object makes the pointers live as long as the rows.
  struct Table {
    const zq::NumberedNames<kEngineCount, 32> pattern_names{"", 1, ": Pattern #"};
    const zq::NumberedNames<kEngineCount, 32> output_names{"", 1, ": Midi Output"};
    const zq::NumberedNames<kEngineCount, 32> transpose_names{"", 1, ": Transpose"};
    const zq::NumberedNames<kEngineCount, 32> adjust_names{"", 1, ": Gate Time Adjust (%)"};
    const zq::NumberedNames<kEngineCount, 32> index_names{"", 1, ": Index/Access"};
    const zq::NumberedNames<kEngineCount, 4> output_defaults{"", 0, ""};  // engine k plays on output k
    const zq::NumberedNames<kEngineCount, 16> midi_out_names{"MIDI Out", 1, ""};
    // An entry without its own number takes the value after the previous one: OFF is -1, "1" is 0
    // and "64" is 63, which is the pattern index PlayStep uses.
    const std::string pattern_list = CountingList("OFF=-1", 1, kPatternCount);
    // The explicit -24 makes text and value agree over the whole list, so the pin value is added
    // to the note as semitones.
    const std::string transpose_list = CountingList("-24=-24", -23, 24);
    const std::string step_list = CountingList("", 1, kStepCount);
    const std::string display_steps_list = CountingList("2=2", 3, kStepCount);
    const zq::NumberListText<60> display_notes_list;
    zq::BoundPin<Module> rows[PN_COUNT] = {};

    Table() {
      const char* engine_list = "Pattern=-1,1,2,3,4,5,6,7,8";
      const char* engine_select = "OFF=-1,1,2,3,4,5,6,7,8";
      for (int32_t p = 0; p < kPatternCount; ++p)
        rows[PN_STORE0 + p] =
            zq::BindElement<DT_STRING, &Module::store_text_>(p, "ES", DR_INPUT, "", "", kHiddenStoreFlags);
      rows[PN_TEMPO] =
          zq::Bind<DT_FSAMPLE, &Module::tempo_buffer_>("Tempo_Reference (Gate Time)", DR_INPUT, "120.00", "");
      for (int32_t k = 0; k < kEngineCount; ++k) {
        rows[EnginePinIndex(k, EP_PATTERN)] = zq::BindElement<DT_CHOICE, &Module::engine_pattern_>(
            k, pattern_names[k], DR_INPUT, "0", pattern_list.c_str());
        // The default follows output_defaults, so engine 0 starts on output 0; choosing "Pattern"
        // gives -1, which makes PlayStep take the output of the step itself.
        rows[EnginePinIndex(k, EP_OUTPUT)] = zq::BindElement<DT_CHOICE, &Module::engine_output_>(
            k, output_names[k], DR_INPUT, output_defaults[k], engine_list);
        rows[EnginePinIndex(k, EP_TRANSPOSE)] = zq::BindElement<DT_CHOICE, &Module::engine_transpose_>(
            k, transpose_names[k], DR_INPUT, "0", transpose_list.c_str());
        rows[EnginePinIndex(k, EP_ADJUST)] =
            zq::BindElement<DT_FSAMPLE, &Module::engine_adjust_>(k, adjust_names[k], DR_INPUT, "100", "200,1,200,1");
        // A change on this pin is what plays a step; output, transpose and adjust are only read
        // when that happens.
        rows[EnginePinIndex(k, EP_INDEX)] = zq::BindElement<DT_CHOICE, &Module::engine_index_>(
            k, index_names[k], DR_INPUT, "", "{AUTO}", IO_HOST_OPTION);
        rows[PN_MIDI_OUT0 + k] = zq::Unbound<Module>(midi_out_names[k], DR_OUT, DT_MIDI_WORDS, "", "");
      }
      rows[PN_ACTIVE] = zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "0", "OFF,ON");
      // Step is 0, Position 1 and Next 2 on the pin; RecordModeOfPin turns that number into a
      // RecordMode.
      rows[PN_RECORD_MODE] =
          zq::Bind<DT_CHOICE, &Module::record_mode_>("Midi Record Mode", DR_INPUT, "-1", "OFF=-1,Step,Position,Next");
      rows[PN_RECORD_ENGINE] = zq::Bind<DT_CHOICE, &Module::record_engine_>("Midi Record Position/Next Input #",
                                                                            DR_INPUT, "0", engine_select);
      rows[PN_MIDI_IN] = zq::Unbound<Module>("MIDI In (Editing)", DR_INPUT, DT_MIDI_WORDS, "", "");
      rows[PN_REST_NOTE] =
          zq::Bind<DT_CHOICE, &Module::rest_note_>("Midi Rest Note", DR_INPUT, "0", zq::NoteNameList());
      rows[PN_HIGHLIGHT] =
          zq::Bind<DT_CHOICE, &Module::highlight_>("Highlight Sequencer #", DR_INPUT, "-1", engine_select);
      // The panel's pins: described here, but the audio side builds no pin object for them.
      rows[PN_POPUP_MODE] =
          zq::Unbound<Module>("POP-UP Mode", DR_INPUT, DT_CHOICE, "", "Instant=1,Effect", IO_UI_COMMUNICATION);
      // The panel casts this value straight to DisplayMode, so the order of the entries must
      // follow that enum; Grid Mode and POP-UP Mode work the same way.
      rows[PN_DISPLAY_MODE] = zq::Unbound<Module>(
          "Display/Edit Mode", DR_INPUT, DT_CHOICE, "",
          "PopUp,Grid/Note,Grid/Bar,Grid/Note/Scroll,Grid/Bar/Scroll,Grid/Note/No Info,Grid/Bar/No Info",
          IO_UI_COMMUNICATION);
      rows[PN_GRID_MODE] =
          zq::Unbound<Module>("Grid Mode", DR_INPUT, DT_CHOICE, "", "OFF,H=1,V,HV,Box", IO_UI_COMMUNICATION);
      rows[PN_LEFTMOST_STEP] =
          zq::Unbound<Module>("Leftmost Step", DR_INPUT, DT_CHOICE, "", step_list.c_str(), IO_UI_COMMUNICATION);
      rows[PN_DISPLAY_STEPS] = zq::Unbound<Module>("Display Steps", DR_INPUT, DT_CHOICE, "", display_steps_list.c_str(),
                                                   IO_UI_COMMUNICATION);
      rows[PN_BOTTOM_NOTE] =
          zq::Unbound<Module>("Bottom Note#", DR_INPUT, DT_CHOICE, "", zq::NoteNameList(), IO_UI_COMMUNICATION);
      rows[PN_DISPLAY_NOTES] =
          zq::Unbound<Module>("Display Notes", DR_INPUT, DT_CHOICE, "", display_notes_list.text(), IO_UI_COMMUNICATION);
      for (int32_t c = 0; c < kColourPinCount; ++c)
        rows[PN_COLOUR0 + c] = zq::Unbound<Module>(kColourNames[c], DR_INPUT, DT_WHOLE, "", "", IO_UI_COMMUNICATION);
    }
  };
  static const Table table;
  return table.rows;
}

}  // namespace noteseq
