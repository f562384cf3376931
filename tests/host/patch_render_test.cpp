// Patches: parsing errors with their lines, rendering through the test host, the files written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/patch.h"
#include "module_test.h"

namespace {

using zqhost::ParsePatch;
using zqhost::PatchError;

int ErrorLine(const std::string& text) {
  try {
    ParsePatch(text);
  } catch (const PatchError& e) {
    return e.line();
  }
  return -1;
}

TEST(Patch, BadLinesAreReportedWithTheirNumber) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"module a ZQ_Host_BPM\nfrobnicate a\noutput a x\n", 2},
      {"module a ZQ_Host_BPM\nmodule a ZQ_Host_BPM\n", 2},
      {"module a ZQ_Host_BPM\n\n# comment\nset b \"x\" 1\n", 4},
      {"module a ZQ_Host_BPM\nset a \"x\n", 2},
      {"module a\n", 1},
      {"module a ZQ_Host_BPM\nat -1 a p 1\n", 2},
      {"module a ZQ_Host_BPM\nat soon a p 1\n", 2},
      {"module a ZQ_Host_BPM\ntempo 0\n", 2},
      {"module a ZQ_Host_BPM\ntempo 120\ntempo 90\n", 3},
      {"module a ZQ_Host_BPM\nconnect a x c y\n", 2},
      {"# nothing\n", 0},
      {"module a ZQ_Host_BPM\n", 0},  // no output
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorLine(c.text), c.line) << c.text;
}

TEST(Patch, ParsesQuotedNamesCommentsAndTimes) {
  const auto p = ParsePatch(
      "module \"my bpm\" ZQ_Host_BPM   # the tempo\n"
      "tempo 90\n"
      "at 0.5 \"my bpm\" \"Some Pin\" \"a b\"\n"
      "output \"my bpm\" \"Tempo/BPM Out\"\n");
  ASSERT_EQ(p.modules.size(), 1u);
  EXPECT_EQ(p.modules[0].name, "my bpm");
  EXPECT_EQ(p.tempo, 90.0);
  ASSERT_EQ(p.settings.size(), 1u);
  EXPECT_EQ(p.settings[0].time, 0.5);
  EXPECT_EQ(p.settings[0].value, "a b");
  EXPECT_EQ(p.outputs[0].pin, "Tempo/BPM Out");
}

std::string ModuleDir() {
  const char* dir = std::getenv("ZQ_MODULE_DIR");
  return dir != nullptr ? dir : "modules";
}

TEST(Patch, RendersTheTempoModule) {
  zqhost::RenderOptions o;
  o.seconds = 0.05;
  o.rate = 48000.0f;
  o.block = 100;
  o.moduleDir = ModuleDir();
  const auto r = zqhost::RenderPatch(ParsePatch("module b ZQ_Host_BPM\ntempo 150\noutput b \"Tempo/BPM Out\"\n"), o);
  EXPECT_EQ(r.channels, 1);
  ASSERT_EQ(r.frames, 2400);
  ASSERT_EQ(r.samples.size(), 2400u);
  EXPECT_EQ(r.samples.front(), 15.0f);
  EXPECT_EQ(r.samples.back(), 15.0f);
}

TEST(Patch, TheDemoPatchRenders) {
  std::ifstream f(zqtest::SourcePath("patches/demo.zqp"), std::ios::binary);
  ASSERT_TRUE(f.good());
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  zqhost::RenderOptions o;
  o.seconds = 1.0;
  o.moduleDir = ModuleDir();
  const auto r = zqhost::RenderPatch(ParsePatch(text), o);
  ASSERT_EQ(r.channels, 2);
  double energy = 0.0;
  float peak = 0.0f;
  for (float s : r.samples) {
    ASSERT_TRUE(std::isfinite(s));
    energy += static_cast<double>(s) * s;
    peak = std::max(peak, std::fabs(s));
  }
  EXPECT_GT(energy / static_cast<double>(r.samples.size()), 1e-5) << "the demo is audible";
  EXPECT_LT(peak, 1.0f) << "and does not clip";
}

TEST(Patch, RenderErrorsNameTheLine) {
  zqhost::RenderOptions o;
  o.moduleDir = ModuleDir();
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"module b ZQ_No_Such_Module\noutput b x\n", 1},
      {"module b ZQ_Host_BPM\noutput b \"Nope\"\n", 2},
      {"module b ZQ_Host_BPM\nset b \"Tempo/BPM Out\" 1\noutput b \"Tempo/BPM Out\"\n", 2},
  };
  for (const Case& c : cases) {
    int line = -1;
    try {
      zqhost::RenderPatch(ParsePatch(c.text), o);
    } catch (const PatchError& e) {
      line = e.line();
    }
    EXPECT_EQ(line, c.line) << c.text;
  }
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(Patch, WavAndMidiFiles) {
  zqhost::RenderResult r;
  r.channels = 2;
  r.frames = 3;
  r.samples = {0.0f, 1.0f, -0.5f, 0.25f, -0.0f, 2.0f};
  r.midi = {{0, 0x00643C90u}, {22050, 0x00003C80u}, {22050, 0x000005C0u}};
  const std::string wav = "patch_render_test.wav";
  const std::string mid = "patch_render_test.mid";
  std::string error;
  ASSERT_TRUE(zqhost::WriteWav(wav, r, 44100.0f, &error)) << error;
  const auto w = ReadAll(wav);
  ASSERT_EQ(w.size(), 12u + 26u + 12u + 8u + 24u);
  EXPECT_EQ(std::memcmp(w.data(), "RIFF", 4), 0);
  EXPECT_EQ(Le32(w, 4), w.size() - 8);
  EXPECT_EQ(w[20] | (w[21] << 8), 3);   // IEEE float
  EXPECT_EQ(w[22] | (w[23] << 8), 2);   // channels
  EXPECT_EQ(Le32(w, 24), 44100u);
  EXPECT_EQ(Le32(w, 46), 3u);           // fact: frames
  EXPECT_EQ(std::memcmp(w.data() + 50, "data", 4), 0);
  EXPECT_EQ(Le32(w, 54), 24u);
  EXPECT_EQ(Le32(w, 58 + 16), 0x80000000u);  // -0.0 kept as written
  EXPECT_TRUE(ReadAll(wav + ".part").empty());

  ASSERT_TRUE(zqhost::WriteMidiFile(mid, r, 44100.0f, 120.0, &error)) << error;
  const auto m = ReadAll(mid);
  ASSERT_GE(m.size(), 22u);
  EXPECT_EQ(std::memcmp(m.data(), "MThd", 4), 0);
  EXPECT_EQ(std::memcmp(m.data() + 14, "MTrk", 4), 0);
  // Tempo meta, note-on at 0, note-off half a second later (one beat at 120 BPM: 480 ticks
  // = 0x83 0x60), a program change with one data byte, end of track.
  const std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64,
                                      0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00};
  ASSERT_EQ(m.size(), 22u + track.size());
  EXPECT_TRUE(std::equal(track.begin(), track.end(), m.begin() + 22));
  std::remove(wav.c_str());
  std::remove(mid.c_str());
}

}  // namespace
