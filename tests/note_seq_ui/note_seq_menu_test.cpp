// The sequencer panel's mouse and menus: header buttons, the popup flow, the grid menus and clicks,
// hover tracking, menu effects and the owner window, with scripted menu answers.
#include "seq_ui_test.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/dialogs.h"

namespace {

using namespace sequi;
using platform::MenuEntry;
using platform::ShownMenu;

// The flags of items i of a menu list that carry a column break or a check mark.
std::vector<int> WithFlag(const std::vector<MenuEntry>& items, uint32_t flag) {
  // The result holds zero-based positions, not command ids, in ascending order. A position list
  // such as {32, 64} therefore means the 33rd and 65th entries.
  std::vector<int> out;
  for (size_t i = 0; i < items.size(); ++i)
    if ((items[i].flags & flag) != 0) out.push_back(static_cast<int>(i));
  return out;
}

// Searches the top level only and stops at the first exact match; submenus are not entered. The
// pointer leads into the caller's list, so that list must outlive it, and a missing text gives
// nullptr.
const MenuEntry* Entry(const std::vector<MenuEntry>& items, const std::string& text) {
  for (const MenuEntry& e : items)
    if (e.text == text) return &e;
  return nullptr;
}

TEST_F(SeqPanel, HeaderButtonsByPosition) {
  // Each row is one click on a panel of its own. The cases sit on the edges between buttons: 311
  // is still the pattern menu and 312 already the first button, while 399 is the last button and
  // 400 the menu again.
  struct Case {
    int x, y, keys;
    int pin, value;  // the pin written and its value; pin -1: a menu opens instead
  };
  // Grid mode 3, w = 400: 16 steps from 8, bottom note 36, 24 notes.
  const Case cases[] = {
      {312, 5, 0, kDisplaySteps, 17},
      {330, 5, 0, kDisplaySteps, 15},
      {340, 5, 0, kLeftmost, 7},
      {355, 0, 0, kLeftmost, 9},
      {360, 11, 0, kBottomNote, 40},
      {370, 5, 0, kBottomNote, 32},
      {380, 5, MOUSE_SHIFT, kDisplayNotes, 25},
      {399, 5, 0, kDisplayNotes, 23},
      {311, 5, 0, -1, 0},
      // Right of the eighth button there is no button: the header's pattern menu.
      {400, 5, 0, -1, 0},
      {410, 11, 0, -1, 0},
  };
  for (const Case& c : cases) {
    // A new panel for each case keeps one click's change from moving the start values of the next.
    auto m = Panel({{kDisplayMode, 3}, {kDisplaySteps, 16}, {kLeftmost, 8}, {kDisplayNotes, 24}});
    // The bottom note follows the pattern's lowest note, so it is set again once the panel exists.
    // The two bottom note buttons then step by four from a known value: 36 + 4 = 40 and 36 - 4 =
    // 32.
    m->SetPanelValue(kBottomNote, 36);
    // The click carries no panel size. The width of 400 that the x positions count on is given
    // only by this paint.
    Paint(*m, 400, 200);
    // The record of shown menus outlives the panel, so it is emptied to make the count below
    // belong to this click alone.
    platform::ClearShownMenus();
    m->PanelMouseDown(c.x, c.y, MOUSE_LEFT | c.keys);
    // No answer is queued, so the menu counts as dismissed after one showing. The unchanged step
    // and note counts prove that the buttons at either end of the row did not react as well.
    if (c.pin < 0) {
      EXPECT_EQ(platform::ShownMenus().size(), 1u) << c.x << ": the header's pattern menu";
      EXPECT_EQ(m->PanelValue(kDisplaySteps), 16) << c.x;
      EXPECT_EQ(m->PanelValue(kDisplayNotes), 24) << c.x;
      continue;
    }
    EXPECT_TRUE(platform::ShownMenus().empty()) << c.x;
    EXPECT_EQ(m->PanelValue(c.pin), c.value) << c.x;
  }
}

TEST_F(SeqPanel, PopupFlowStepVelocityNoteFinish) {
  // The two effects start out different, one on and one off. Restoring both to the same value
  // would then fail the checks at the end.
  platform::SetMenuEffects(true, false);
  auto m = Panel({{kDisplayMode, 0}, {kPopupMode, 2}});
  m->SetPanelValue(kPopupMode, 2);  // Effect
  Paint(*m, 300, 100);
  // A baseline, so that only the writes made during the click are counted: one to switch the
  // effects on and one to put them back.
  const int effects_writes = platform::MenuEffectWrites();
  std::vector<bool> animation_during;
  std::vector<std::string> store_during;
  // The hook runs as each menu is shown and samples the effects and store pin 0 at that moment.
  // Entry 2 of either list thus belongs to the third menu. It refers to locals of this test, which
  // stay alive throughout the click.
  platform::SetMenuHook([&](const ShownMenu&) {
    animation_during.push_back(platform::MenuAnimation() && platform::MenuFade());
    store_during.push_back(m->PanelText(0));
  });
  // Step 5, velocity 80 (id 579), then D3 (MIDI 50: id 51), then FINISH.
  for (int id : {5, 579, 51, 0xFFFF}) platform::QueueMenuAnswer(id);
  // One click consumes all four answers, one per menu: main (step 5), notes (velocity), notes
  // again (D3), main again (FINISH). Choosing a value keeps the note menu going, while choosing a
  // note leads back to the main menu.
  m->PanelMouseDown(10, 10);
  const auto shown = platform::ShownMenus();
  ASSERT_EQ(shown.size(), 4u);
  // Main menu: 64 steps, a second column from step 33, the pattern entry opening a third column.
  EXPECT_EQ(shown[0].items.size(), 64u + 11u);
  // Step ids count from 1 and list positions from 0, so step 5 is entry 4. A rest reads OFF but
  // still shows its velocity, gate, channel and output.
  EXPECT_EQ(shown[0].items[4].text, " 5: OFF Vel:100 Gate:  50 Chn:1 Out:1");
  EXPECT_EQ(shown[0].items[4].id, 5);
  EXPECT_EQ(WithFlag(shown[0].items, platform::kMenuBarBreak), (std::vector<int>{32, 64}));
  EXPECT_EQ(shown[0].items[64].text, "Edit Pattern ( 1): ");
  EXPECT_EQ(shown[0].items[64].flags, platform::kMenuPopup | platform::kMenuBarBreak);
  EXPECT_EQ(shown[0].items.back().text, "FINISH");
  EXPECT_EQ(shown[0].items.back().id, 0xFFFF);
  // The note menu: 129 notes then the four value submenus; shown again after the velocity.
  const MenuEntry* velocity = Entry(shown[2].items, "Velocity %");
  // Guards the dereference below. The checked position is the value less one: 80 marks entry 79
  // here, and the default 100 marks entry 99 in the first showing.
  ASSERT_NE(velocity, nullptr);
  EXPECT_EQ(WithFlag(velocity->submenu, platform::kMenuChecked), (std::vector<int>{79}));
  const MenuEntry* first_velocity = Entry(shown[1].items, "Velocity %");
  EXPECT_EQ(WithFlag(first_velocity->submenu, platform::kMenuChecked), (std::vector<int>{99}));
  // Read from the copy taken as the third menu opened, because the final text could not tell
  // whether the velocity was stored at once or only at the end.
  EXPECT_EQ(StepOf(store_during[2], 4).velocity, 80) << "stored before the note menu shows again";
  EXPECT_EQ(shown[3].items[4].text, " 5: D3 Vel: 80 Gate:  50 Chn:1 Out:1") << "back in the main menu";
  const Step st = StepOf(m->PanelText(0), 4);
  EXPECT_EQ(st.note, 51);
  EXPECT_EQ(st.velocity, 80);
  // Effects on while the menus were open, restored afterwards.
  for (bool on : animation_during) EXPECT_TRUE(on);
  EXPECT_TRUE(platform::MenuAnimation());
  EXPECT_FALSE(platform::MenuFade());
  // Exactly two writes, although four menus were shown: the effects are switched once around the
  // whole flow, not for each menu.
  EXPECT_EQ(platform::MenuEffectWrites(), effects_writes + 2);
  EXPECT_EQ(platform::LiveMenus(), 0) << "every menu destroyed after it was shown";
}

TEST_F(SeqPanel, MenuListsBreaksAndMarks) {
  // The last byte packs two values: the low five bits hold the channel (3) and the upper three
  // bits the output's index (2, the third output). Note byte 61 is MIDI 60, since the byte is the
  // MIDI note plus one.
  auto m = Panel({{kDisplayMode, 0}}, {{0, Pattern({{0, {61, 37, 30, 3 + 32 * 2}}})}});
  Paint(*m, 300, 100);
  // Answer 1 opens step 1 and 0 dismisses its note menu. Nothing is left for the main menu that
  // follows, so it is dismissed too and the click ends.
  for (int id : {1, 0}) platform::QueueMenuAnswer(id);
  m->PanelMouseDown(10, 10);
  const auto shown = platform::ShownMenus();
  ASSERT_EQ(shown.size(), 3u) << "a dismissed note menu ends the step edit; the main menu shows again";
  const auto& notes = shown[1].items;
  ASSERT_EQ(notes.size(), 129u + 5u);
  EXPECT_EQ(notes[0].text, "C-1");
  EXPECT_EQ(notes[128].text, "OFF");
  EXPECT_EQ(notes[128].id, 129);
  // Only the 129 note entries are copied for this check, so a break in the entries after them
  // cannot disturb it. A column holds 24 notes, and the sixth starts at entry 120.
  EXPECT_EQ(WithFlag(std::vector<MenuEntry>(notes.begin(), notes.begin() + 129), platform::kMenuBarBreak),
            (std::vector<int>{24, 48, 72, 96, 120}));
  EXPECT_EQ(WithFlag(notes, platform::kMenuChecked), (std::vector<int>{60}));
  const MenuEntry* gate = Entry(notes, "Gate %");
  ASSERT_NE(gate, nullptr);
  // The gate byte is a place in a list of 112 percentages, not a percentage itself. Ids run from
  // 700 to 811, so byte 30 is checked at entry 29 and the last one, byte 112, stands for 1600 %.
  ASSERT_EQ(gate->submenu.size(), 112u);
  EXPECT_EQ(gate->submenu.back().text, "1600");
  EXPECT_EQ(gate->submenu[0].id, 700);
  EXPECT_EQ(WithFlag(gate->submenu, platform::kMenuChecked), (std::vector<int>{29}));
  EXPECT_EQ(WithFlag(gate->submenu, platform::kMenuBarBreak), (std::vector<int>{19, 38, 57, 76, 95}));
  const MenuEntry* velocity = Entry(notes, "Velocity %");
  EXPECT_EQ(WithFlag(velocity->submenu, platform::kMenuBarBreak), (std::vector<int>{20, 40, 60, 80}));
  EXPECT_EQ(WithFlag(velocity->submenu, platform::kMenuChecked), (std::vector<int>{36}));
  const MenuEntry* channel = Entry(notes, "Channel");
  EXPECT_EQ(channel->submenu.size(), 16u);
  EXPECT_TRUE(WithFlag(channel->submenu, platform::kMenuBarBreak).empty());
  // Channel 3 is marked at entry 2 because channels count from 1; output index 2 is marked at
  // entry 2 because the stored index already counts from 0.
  EXPECT_EQ(WithFlag(channel->submenu, platform::kMenuChecked), (std::vector<int>{2}));
  const MenuEntry* output = Entry(notes, "Output");
  EXPECT_EQ(output->submenu.size(), 8u);
  EXPECT_EQ(WithFlag(output->submenu, platform::kMenuChecked), (std::vector<int>{2}));
  // The pattern and copy submenus of the main menu.
  const auto& patterns = shown[0].items[64].submenu;
  ASSERT_EQ(patterns.size(), 64u);
  // Pattern ids are 200 plus the zero-based pattern, 200 to 263; the copy submenu uses 1000 to
  // 1063 for the same patterns, so the two choices cannot be confused.
  EXPECT_EQ(patterns[0].id, 200);
  EXPECT_EQ(WithFlag(patterns, platform::kMenuBarBreak), (std::vector<int>{16, 32, 48}));
  EXPECT_EQ(WithFlag(patterns, platform::kMenuChecked), (std::vector<int>{0}));
  const MenuEntry* copy = Entry(shown[0].items, "Copy from Pattern");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->submenu[63].id, 1063);
  EXPECT_TRUE(WithFlag(copy->submenu, platform::kMenuChecked).empty());
}

TEST_F(SeqPanel, GridPatternMenuChoosesAPatternAndFinishesInEitherForm) {
  // This menu's own FINISH entry carries -1, while the main menu's carries 0xFFFF. Either answer
  // has to end the loop here.
  for (int finish : {-1, 0xFFFF}) {
    auto m = Panel({{kDisplayMode, 1}}, {{11, Pattern({{7, {50}}, {9, {45}}})}});
    Paint(*m, 300, 200);
    platform::ClearShownMenus();
    // Each pass leaves two answers unused on purpose. Without this call the second pass would be
    // given those before its own.
    platform::ClearMenuAnswers();
    // 211 chooses pattern index 11, shown as 12, and the menu opens again; the next answer
    // finishes. The two fives are spare and must still be pending afterwards, which shows that no
    // third menu asked for one.
    for (int id : {211, finish, 5, 5}) platform::QueueMenuAnswer(id);
    m->PanelMouseDown(100, 5);
    const auto shown = platform::ShownMenus();
    ASSERT_EQ(shown.size(), 2u) << finish;
    EXPECT_EQ(shown[0].items[0].text, "Edit Pattern ( 1): ");
    EXPECT_EQ(shown[0].items[0].flags, platform::kMenuPopup);
    EXPECT_EQ(shown[0].items.back().id, -1);
    EXPECT_EQ(shown[1].items[0].text, "Edit Pattern (12): ");
    EXPECT_EQ(platform::PendingMenuAnswers(), 2u) << "FINISH ended the loop";
    // The smaller note byte of that pattern is 45, which is MIDI 44.
    EXPECT_EQ(m->PanelValue(kBottomNote), 44) << "the lowest note of pattern 12";
  }
}

TEST_F(SeqPanel, FileLoadsFromTheMenusReachTheStorePins) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("zq_sequi_files_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string loaded = Pattern({{0, {61, 90, 50, 2}}, {17, {40, 12, 3, 0x41}}});
  {
    std::ofstream out(dir / "one.pat", std::ios::binary);
    // A pattern file is four leading characters and the 256-byte pattern text, with no zero byte
    // after it. The enclosing block closes the stream, so the data is written out before a panel
    // reads it.
    out << "ZQp6" << loaded;
  }
  std::vector<std::string> bank;
  {
    std::ofstream out(dir / "all.pbn", std::ios::binary);
    out << "ZQb6";
    for (int p = 0; p < 64; ++p) {
      // Every pattern has its one note at a different step and with different values, so a bank
      // loaded in the wrong order or shifted by one cannot match. The values stay in range: p = 63
      // gives 64, 64, 64 and channel 16.
      bank.push_back(Pattern({{p, {1 + p, 1 + p, 1 + p % 112, 1 + p % 16}}}));
      out << bank.back() << '\0';
    }
  }
  struct Case {
    int mode, x, y, command, finish;
    const char* file;
  };
  // The main menu of PopUp mode and the grid's header menu, each loading a pattern and a bank.
  const Case cases[] = {{0, 10, 10, 2000, 0xFFFF, "one.pat"},
                        {0, 10, 10, 2001, 0xFFFF, "all.pbn"},
                        {1, 100, 5, 2000, -1, "one.pat"},
                        {1, 100, 5, 2001, -1, "all.pbn"}};
  for (const Case& c : cases) {
    // A second pattern that a single pattern load must leave alone; a bank load replaces it along
    // with the others.
    const std::string untouched = Pattern({{3, {70}}});
    auto m = Panel({{kDisplayMode, c.mode}}, {{0, Pattern({{5, {50}}})}, {1, untouched}});
    m->nativeWindow = 0x40040;
    Paint(*m, 300, 200);
    platform::ClearShownMenus();
    platform::ClearFileDialogScript();
    platform::QueueFileDialogAnswer((dir / c.file).string());
    // The load command does not close the menu, so a finishing answer follows, in the form that
    // mode's menu uses. That makes two menus for each case.
    for (int id : {c.command, c.finish}) platform::QueueMenuAnswer(id);
    m->PanelMouseDown(c.x, c.y);
    ASSERT_EQ(platform::ShownMenus().size(), 2u) << c.mode << " " << c.command;
    const auto calls = platform::FileDialogCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ownerWindow, 0x40040) << "the dialog belongs to the menus' owner";
    if (c.command == 2000) {
      EXPECT_EQ(m->PanelText(0), loaded) << "the shown pattern's store pin carries the file";
      EXPECT_EQ(m->PanelText(1), untouched);
    } else {
      for (int p = 0; p < 64; ++p) EXPECT_EQ(m->PanelText(p), bank[static_cast<size_t>(p)]) << "store pin " << p;
    }
  }
  platform::ClearFileDialogScript();
  fs::remove_all(dir);
}

TEST_F(SeqPanel, ValueChoicesEditTheStepThroughEitherNoteMenu) {
  // Step 0: MIDI note 40, velocity 37, gate 30, channel 3 on output 3 (index 2).
  const Step start = {41, 37, 30, 3 + 32 * 2};
  struct Case {
    int id;
    Step expected;
  };
  // Each id is a range start plus a zero-based choice: 300 channel, 400 output, 500 velocity, 700
  // gate. So 305 is channel 6, giving 6 + 64, and 407 is output index 7, giving 3 + 7 * 32 = 3 +
  // 224. Both ends of each range are covered, and a channel change must keep the output bits and
  // the other way round.
  const Case cases[] = {
      {300, {41, 37, 30, 1 + 64}},  {305, {41, 37, 30, 6 + 64}},  {315, {41, 37, 30, 16 + 64}},
      {400, {41, 37, 30, 3}},       {407, {41, 37, 30, 3 + 224}}, {500, {41, 1, 30, 3 + 64}},
      {599, {41, 100, 30, 3 + 64}}, {700, {41, 37, 1, 3 + 64}},   {811, {41, 37, 112, 3 + 64}},
  };
  for (const Case& c : cases) {
    for (int mode : {0, 1}) {
      auto m = Panel({{kDisplayMode, mode}, {kDisplaySteps, 16}, {kDisplayNotes, 24}},
                     {{0, Pattern({{0, start}})}, {1, Pattern({{0, start}})}});
      m->SetPanelValue(kBottomNote, 36);
      Paint(*m, 320, 200);
      platform::ClearShownMenus();
      if (mode == 0) {
        for (int id : {1, c.id}) platform::QueueMenuAnswer(id);  // step 1, the value, then dismissed
        m->PanelMouseDown(10, 10);
      } else {
        // Aims at the middle of the row: a row is 187 / 24 = 7.79 pixels high, and 199 - 4.5 *
        // 7.79 gives 163. Row 4 above bottom note 36 is MIDI 40, the stored byte 41.
        const int y = static_cast<int>(199.0f - 4.5f * ((200.0f - 13.0f) / 24.0f));  // row 4: MIDI 40
        // A click in the grid acts on the cell found by the last move, so without this move it
        // would do nothing.
        m->PanelMouseMove(10, y);
        platform::QueueMenuAnswer(c.id);
        m->PanelMouseDown(10, y);
      }
      const Step st = StepOf(m->PanelText(0), 0);
      EXPECT_EQ(st.note, c.expected.note) << c.id << " mode " << mode;
      EXPECT_EQ(st.velocity, c.expected.velocity) << c.id << " mode " << mode;
      EXPECT_EQ(st.gate, c.expected.gate) << c.id << " mode " << mode;
      EXPECT_EQ(st.channelOutput, c.expected.channelOutput) << c.id << " mode " << mode;
      EXPECT_EQ(m->PanelText(1), Pattern({{0, start}})) << "another pattern untouched";
      // The value menu showed again after the change, then was dismissed.
      EXPECT_GE(platform::ShownMenus().size(), mode == 0 ? 3u : 2u) << c.id;
    }
  }
}

TEST_F(SeqPanel, CopyFromPatternOverwritesTheShownPatternAndStoresIt) {
  // The steps with notes are the first and the last, and the last byte 0xE1 is channel 1 on output
  // index 7, so a copy that stops short or drops the upper bits shows.
  const std::string source = Pattern({{0, {50, 20, 10, 2}}, {63, {90, 99, 112, 0xE1}}});
  for (int mode : {0, 1}) {
    auto m = Panel({{kDisplayMode, mode}}, {{0, Pattern({{4, {70}}})}, {6, source}});
    Paint(*m, 300, 200);
    // 1006 copies from pattern index 6. The menu then opens again and needs the finishing answer
    // of its own mode.
    for (int id : {1006, mode == 0 ? 0xFFFF : -1}) platform::QueueMenuAnswer(id);
    m->PanelMouseDown(10, 5);
    // The whole text is compared, so the old note at step 4 must be gone: the copy replaces the
    // pattern and does not merge into it.
    EXPECT_EQ(m->PanelText(0), source) << mode;
    EXPECT_EQ(m->PanelText(6), source) << mode;
  }
}

TEST_F(SeqPanel, GridClicksPlaceMoveAndDeleteNotes) {
  // 16 steps over 320 pixels (20 each), 24 rows from note 36 over 200 - 13 = 187 pixels.
  auto m = Panel({{kDisplayMode, 1}, {kDisplaySteps, 16}, {kDisplayNotes, 24}}, {{0, Pattern({{2, {41, 70, 40, 5}}})}});
  m->SetPanelValue(kBottomNote, 36);
  Paint(*m, 320, 200);
  const float rowH = (200.0f - 12.0f - 1.0f) / 24.0f;
  // Gives the middle of a row, counted upwards from the last pixel line, so rounding cannot slip
  // into a neighbouring row. Row 7 gives 199 - 7.5 * 7.79, which is cut to 140.
  auto y_of = [&](int row) { return static_cast<int>(200.0f - 1.0f - (static_cast<float>(row) + 0.5f) * rowH); };
  // Click with no hover cell yet: nothing happens.
  m->PanelMouseDown(50, y_of(3));
  EXPECT_EQ(StepOf(m->PanelText(0), 2).note, 41);
  // An empty cell of step 2, row 7 (note 43): the note moves there, the other bytes stay.
  m->PanelMouseMove(50, y_of(7));
  m->PanelMouseDown(50, y_of(7));
  Step st = StepOf(m->PanelText(0), 2);
  EXPECT_EQ(st.note, 44);
  EXPECT_EQ(st.velocity, 70);
  EXPECT_EQ(st.gate, 40);
  EXPECT_EQ(st.channelOutput, 5);
  EXPECT_TRUE(platform::ShownMenus().empty());
  // A rest step gets the default values with the note.
  m->PanelMouseMove(110, y_of(0));
  m->PanelMouseDown(110, y_of(0));
  st = StepOf(m->PanelText(0), 5);
  EXPECT_EQ(st.note, 37);
  EXPECT_EQ(st.velocity, 100);
  // Gate byte 26 is the default that the menus show as 50 %.
  EXPECT_EQ(st.gate, 26);
  // The note under the pointer: its menu; gate 1600 % then "Delete Note".
  m->PanelMouseMove(51, y_of(7));  // same cell
  // The gate choice keeps the menu open, so a second answer is needed. In this menu 200 means
  // Delete Note, although the pattern menu uses the same id for its first pattern: an id has a
  // meaning only together with its menu.
  for (int id : {811, 200}) platform::QueueMenuAnswer(id);
  // Going to row 6 and back makes the pointer enter the note's cell anew before the click.
  m->PanelMouseMove(55, y_of(6));
  m->PanelMouseMove(50, y_of(7));
  m->PanelMouseDown(50, y_of(7));
  const auto shown = platform::ShownMenus();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].items.size(), 8u);
  EXPECT_EQ(shown[0].items[5].text, "Delete Note");
  st = StepOf(m->PanelText(0), 2);
  // Deleting writes the rest value 129 into the note byte only. The gate chosen just before stays
  // in the step.
  EXPECT_EQ(st.note, 129);
  EXPECT_EQ(st.gate, 112);
}

TEST_F(SeqPanel, DismissedNoteMenuLocksClicksUntilAnotherCell) {
  auto m = Panel({{kDisplayMode, 1}, {kDisplaySteps, 16}, {kDisplayNotes, 24}}, {{0, Pattern({{0, {37}}})}});
  m->SetPanelValue(kBottomNote, 36);
  Paint(*m, 320, 200);
  m->PanelMouseMove(5, 195);  // step 0, row 0: the note
  m->PanelMouseDown(5, 195);  // its menu, dismissed (no answer queued)
  EXPECT_EQ(platform::ShownMenus().size(), 1u);
  // The second click at the same place must not open the menu again: dismissing it has locked the
  // cell, and the count stays at one.
  m->PanelMouseDown(5, 195);
  EXPECT_EQ(platform::ShownMenus().size(), 1u) << "locked";
  // x = 25 is in step 1, so the pointer really leaves the cell. Coming back to step 0 lifts the
  // lock, and the next click opens the second menu.
  m->PanelMouseMove(25, 195);
  m->PanelMouseMove(5, 195);
  m->PanelMouseDown(5, 195);
  EXPECT_EQ(platform::ShownMenus().size(), 2u);
}

TEST_F(SeqPanel, TopPixelRowNeverStoresARestByAccident) {
  // 24 rows from note 104: the row y = 12 maps to note 128, past the last MIDI note.
  auto m = Panel({{kDisplayMode, 1}, {kDisplaySteps, 16}, {kDisplayNotes, 24}}, {{0, Pattern({{1, {110}}})}});
  // The top visible row is 104 + 23 = 127, the last MIDI note. One row higher, 128 would be stored
  // as 129, the very byte that marks a rest, so a click there would silently delete the note.
  m->SetPanelValue(kBottomNote, 104);
  Paint(*m, 320, 200);
  m->PanelMouseMove(30, 12);
  m->PanelMouseDown(30, 12);
  EXPECT_EQ(StepOf(m->PanelText(0), 1).note, 110) << "the note stays";
  EXPECT_TRUE(platform::ShownMenus().empty());
}

TEST_F(SeqPanel, MenuEditsThePatternShownWhenItOpened) {
  auto m = Panel({{kDisplayMode, 0}});
  Paint(*m, 300, 100);
  int shows = 0;
  platform::SetMenuHook([&](const ShownMenu&) {
    // The second menu is the note menu for step 1. The word sent here moves the display to pattern
    // index 5 while that menu is still open.
    if (++shows == 2) SendToPanel(*m, PlayPositionWord(5, 3));  // the display changes under the note menu
  });
  // 1 opens step 1, 540 sets velocity 540 - 499 = 41, and 0 dismisses the note menu when it shows
  // again.
  for (int id : {1, 540, 0}) platform::QueueMenuAnswer(id);
  m->PanelMouseDown(10, 10);
  EXPECT_EQ(StepOf(m->PanelText(0), 0).velocity, 41) << "pattern 1, shown when the menu opened";
  // 100 is the default velocity of a step never edited, so the change did not follow the display
  // to the new pattern.
  EXPECT_EQ(StepOf(m->PanelText(5), 0).velocity, 100) << "pattern 6 untouched";
}

TEST_F(SeqPanel, OwnerWindowChainEndsWithoutAParent) {
  struct Case {
    int native;
    int expected_owner;
  };
  const Case cases[] = {{0x20020, 0x20020}, {0, 0}};
  for (const Case& c : cases) {
    auto m = Panel({{kDisplayMode, 0}});
    m->nativeWindow = c.native;
    int asked = 0;
    // Stands in for the host's parent lookup and counts the calls. With a native window of 0 it
    // always names one more parent, so the search can end only by a limit of its own, checked
    // below as at most 64 calls.
    m->parentWindow = [&](int32_t w) {
      ++asked;
      return c.native == 0 ? w + 1 : 0;  // an endless chain of windows with no native window
    };
    Paint(*m, 300, 100);
    platform::ClearShownMenus();
    m->PanelMouseDown(10, 20);
    const auto shown = platform::ShownMenus();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, c.expected_owner);
    // The menu opens at screen coordinates: the click at (10, 20) plus the window offset of 100
    // and 200.
    EXPECT_EQ(shown[0].x, 110);
    EXPECT_EQ(shown[0].y, 220);
    EXPECT_EQ(shown[0].flags, platform::kTrackReturnCommand | platform::kTrackNoNotify);
    EXPECT_LE(asked, 64);
  }
}

TEST_F(SeqPanel, ModesFiveAndSixNeedShiftAndControlForThePatternMenu) {
  auto m = Panel({{kDisplayMode, 6}});
  Paint(*m, 300, 200);
  m->PanelMouseDown(20, 5);
  EXPECT_TRUE(platform::ShownMenus().empty());
  // With both keys held the menu opens far below the header too, whereas the plain click before it
  // failed even inside the header.
  m->PanelMouseDown(20, 150, MOUSE_LEFT | MOUSE_SHIFT | MOUSE_CONTROL);
  EXPECT_EQ(platform::ShownMenus().size(), 1u);
}

TEST_F(SeqPanel, HostileSizesPositionsAndAnswers) {
  const int32_t sizes[][2] = {{0, 0}, {1, 1}, {-40, -40}, {100000, 13}, {90, 2000000000}, {INT32_MIN, INT32_MAX}};
  // Far outside the panel (not at the integer limits: the host adds its window offset to them).
  const int32_t points[][2] = {{0, 0}, {-1, 12}, {-1000000000, 1000000000}, {1000000000, -1000000000}, {50, 100}};
  // Ids at and past the ends of every range the menus recognise.
  const int32_t answers[] = {1,   64,  65,  129, 130, 199, 263,  299,  300,  315,    399, 400,        407,      499,
                             500, 599, 699, 700, 811, 899, 1000, 1063, 1099, 0xFFFF, -1,  0x7FFFFFFF, INT32_MIN};
  // Mode 7 goes one past the highest mode used in the other tests, and mode % 5 takes the grid
  // mode through 0 to 4 along the way.
  for (int mode = 0; mode <= 7; ++mode) {
    auto m = Panel({{kDisplayMode, mode},
                    {kGridMode, mode % 5},
                    {kDisplaySteps, 2},
                    {kDisplayNotes, 60},
                    {kShadingX, INT32_MAX},
                    {kShadingY, INT32_MIN}},
                   {{0, Pattern({{0, {129}}, {1, {1}}, {63, {128}}})}});
    for (const auto& size : sizes) {
      // The canvas stays at 32 x 32 whatever size the panel is told, so most of the drawing falls
      // outside it.
      platform::Canvas canvas(32, 32);
      m->PanelDraw(canvas.Dc(), size[0], size[1]);
      for (const auto& p : points) {
        // Every answer is queued again for each point, since a click uses up an unknown number of
        // them; what remains is dropped before the next point.
        for (int32_t a : answers) platform::QueueMenuAnswer(a);
        m->PanelMouseMove(p[0], p[1]);
        m->PanelMouseDown(p[0], p[1], MOUSE_LEFT);
        // The swapped coordinates give a second position, and the two keys reach the pattern menu
        // in the modes that require them.
        m->PanelMouseDown(p[1], p[0], MOUSE_LEFT | MOUSE_SHIFT | MOUSE_CONTROL);
        m->PanelMouseUp(p[0], p[1]);
        platform::ClearMenuAnswers();
      }
      // Every store text stays a full pattern of valid steps.
      const std::string store = m->PanelText(0);
      // 64 steps of four bytes. No byte of a step may be 0, the value that ends each pattern in a
      // bank file, which is why the lower limits below are 1.
      ASSERT_EQ(store.size(), 256u);
      for (int s = 0; s < 64; ++s) {
        const Step st = StepOf(store, s);
        EXPECT_GE(st.note, 1);
        EXPECT_LE(st.note, 129);
        EXPECT_GE(st.velocity, 1);
        EXPECT_LE(st.velocity, 100);
        EXPECT_GE(st.gate, 1);
        EXPECT_LE(st.gate, 112);
        // The low five bits could hold 0 to 31 but only 1 to 16 are channels. The upper three bits
        // need no check, as each of their eight values is an output.
        EXPECT_GE(st.channelOutput & 31, 1);
        EXPECT_LE(st.channelOutput & 31, 16);
      }
    }
  }
  // Checked after the last panel is gone, so menus and drawing objects must be released even when
  // sizes, positions and answers make no sense.
  EXPECT_EQ(platform::LiveMenus(), 0);
  EXPECT_EQ(platform::LiveDrawObjects(), 0);
}

}  // namespace
