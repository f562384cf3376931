// The note sequencer's pin table: 64 store pins, the tempo, eight engines of five pins, the
// outputs, recording, and the panel's view and colour pins.
#include "panels/note_seq/note_seq_pins.h"

#include <string>

#include "common/note_names.h"

namespace noteseq {
namespace {

std::string CountingList(const char* head, int32_t from, int32_t to) {
  std::string text = head;
  for (int32_t n = from; n <= to; ++n) {
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

const char* const kColourNames[26] = {
    "Text Red",         "Text Green",       "Text Blue",          "Background Red",
    "Background Green", "Background Blue",  "Grid Red",           "Grid Green",
    "Grid Blue",        "Note Red",         "Note Green",         "Note Blue",
    "Highlight Red",    "Highlight Green",  "Highlight Blue",     "Text Alpha (blend)",
    "Background Alpha (blend)", "Grid Alpha (blend)", "Note Alpha (blend)", "Highlight Alpha (blend)",
    "Shading Red",      "Shading Green",    "Shading Blue",       "Shading Alpha (blend)",
    "Shading X%",       "Shading Y%",
};

struct Table {
  std::string engine_names[kEngineCount][kEnginePinCount];
  std::string output_defaults[kEngineCount];
  std::string output_names[kEngineCount];
  std::string pattern_list = CountingList("OFF=-1", 1, 64);
  std::string transpose_list = CountingList("-24=-24", -23, 24);
  std::string step_list = CountingList("", 1, 64);
  std::string display_steps_list = CountingList("2=2", 3, 64);
  std::string display_notes_list = CountingList("1=1", 2, 60);
  zq::PinRow rows[PN_COUNT];

  Table() {
    static const char* const kEngineSuffix[kEnginePinCount] = {"Pattern #", "Midi Output", "Transpose",
                                                               "Gate Time Adjust (%)", "Index/Access"};
    const char* engine_list = "Pattern=-1,1,2,3,4,5,6,7,8";
    const char* engine_select = "OFF=-1,1,2,3,4,5,6,7,8";
    for (int32_t p = 0; p < 64; ++p) rows[PN_STORE0 + p] = {"ES", DR_INPUT, DT_STRING, "", "", kHiddenStoreFlags};
    rows[PN_TEMPO] = {"Tempo_Reference (Gate Time)", DR_INPUT, DT_FSAMPLE, "120.00", "", 0};
    for (int32_t k = 0; k < kEngineCount; ++k) {
      for (int32_t j = 0; j < kEnginePinCount; ++j) {
        engine_names[k][j] = std::to_string(k + 1) + ": " + kEngineSuffix[j];
      }
      output_defaults[k] = std::to_string(k);
      output_names[k] = "MIDI Out" + std::to_string(k + 1);
      rows[EnginePinIndex(k, EP_PATTERN)] = {engine_names[k][0].c_str(), DR_INPUT, DT_CHOICE, "0", pattern_list.c_str(), 0};
      rows[EnginePinIndex(k, EP_OUTPUT)] = {engine_names[k][1].c_str(), DR_INPUT, DT_CHOICE, output_defaults[k].c_str(),
                                            engine_list, 0};
      rows[EnginePinIndex(k, EP_TRANSPOSE)] = {engine_names[k][2].c_str(), DR_INPUT, DT_CHOICE, "0",
                                               transpose_list.c_str(), 0};
      rows[EnginePinIndex(k, EP_ADJUST)] = {engine_names[k][3].c_str(), DR_INPUT, DT_FSAMPLE, "100", "200,1,200,1", 0};
      rows[EnginePinIndex(k, EP_INDEX)] = {engine_names[k][4].c_str(), DR_INPUT, DT_CHOICE, "", "{AUTO}",
                                           IO_HOST_OPTION};
      rows[PN_MIDI_OUT0 + k] = {output_names[k].c_str(), DR_OUT, DT_MIDI_WORDS, "", "", 0};
    }
    rows[PN_ACTIVE] = {"Active", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0};
    rows[PN_RECORD_MODE] = {"Midi Record Mode", DR_INPUT, DT_CHOICE, "-1", "OFF=-1,Step,Position,Next", 0};
    rows[PN_RECORD_ENGINE] = {"Midi Record Position/Next Input #", DR_INPUT, DT_CHOICE, "0", engine_select, 0};
    rows[PN_MIDI_IN] = {"MIDI In (Editing)", DR_INPUT, DT_MIDI_WORDS, "", "", 0};
    rows[PN_REST_NOTE] = {"Midi Rest Note", DR_INPUT, DT_CHOICE, "0", zq::NoteNameList(), 0};
    rows[PN_HIGHLIGHT] = {"Highlight Sequencer #", DR_INPUT, DT_CHOICE, "-1", engine_select, 0};
    rows[PN_POPUP_MODE] = {"POP-UP Mode", DR_INPUT, DT_CHOICE, "", "Instant=1,Effect", IO_UI_COMMUNICATION};
    rows[PN_DISPLAY_MODE] = {"Display/Edit Mode", DR_INPUT, DT_CHOICE, "",
                             "PopUp,Grid/Note,Grid/Bar,Grid/Note/Scroll,Grid/Bar/Scroll,Grid/Note/No Info,Grid/Bar/No Info",
                             IO_UI_COMMUNICATION};
    rows[PN_GRID_MODE] = {"Grid Mode", DR_INPUT, DT_CHOICE, "", "OFF,H=1,V,HV,Box", IO_UI_COMMUNICATION};
    rows[PN_LEFTMOST_STEP] = {"Leftmost Step", DR_INPUT, DT_CHOICE, "", step_list.c_str(), IO_UI_COMMUNICATION};
    rows[PN_DISPLAY_STEPS] = {"Display Steps", DR_INPUT, DT_CHOICE, "", display_steps_list.c_str(), IO_UI_COMMUNICATION};
    rows[PN_BOTTOM_NOTE] = {"Bottom Note#", DR_INPUT, DT_CHOICE, "", zq::NoteNameList(), IO_UI_COMMUNICATION};
    rows[PN_DISPLAY_NOTES] = {"Display Notes", DR_INPUT, DT_CHOICE, "", display_notes_list.c_str(), IO_UI_COMMUNICATION};
    for (int32_t c = 0; c < 26; ++c) rows[PN_COLOUR0 + c] = {kColourNames[c], DR_INPUT, DT_WHOLE, "", "", IO_UI_COMMUNICATION};
  }
};

}  // namespace

const zq::PinRow* PinTable() {
  static const Table table;
  return table.rows;
}

}  // namespace noteseq
