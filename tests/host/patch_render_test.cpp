// Patches: parsing errors with their lines, rendering through the test host, the files written.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/output_file.h"
#include "host/patch.h"
#include "host/render_progress.h"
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

// Requests a caller's own callback saw before it passed them on to the test host.
int g_passed_on = 0;
int g_time_info_requests = 0;

int32_t PassingOn(void* record, int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  ++g_passed_on;
  if (request == HR_TIME_INFO) ++g_time_info_requests;
  return zqhost::HostCallback(record, request, index, value, pointer, opt);
}

TEST(Patch, ACallersCallbackSeesTheRequestsAndGetsTheInstancesBeforeTheyShutDown) {
  const char* text =
      "module b ZQ_Host_BPM\nmodule g ZQ_Glide\ntempo 150\nset g \"Input\" 3\n"
      "output b \"Tempo/BPM Out\"\noutput g \"Glide Out\"\n";
  zqhost::RenderOptions o;
  o.seconds = 0.05;
  o.rate = 48000.0f;
  o.block = 100;
  o.moduleDir = ModuleDir();
  const auto plain = zqhost::RenderPatch(ParsePatch(text), o);

  o.master = &PassingOn;
  int handed = 0;
  std::vector<std::string> first;
  std::vector<uint32_t> clocks;
  bool started = true;
  o.afterLastBlock = [&](const std::vector<zqhost::Instance*>& order) {
    ++handed;
    for (zqhost::Instance* i : order) {
      first.push_back(i->pins().empty() ? std::string() : i->pins().front().name);
      clocks.push_back(i->clock());
      started = started && i->record() != nullptr;
    }
  };
  const auto passed = zqhost::RenderPatch(ParsePatch(text), o);
  EXPECT_TRUE(passed.samples == plain.samples) << "passing every request on changes nothing";
  EXPECT_GE(g_time_info_requests, 24) << "the tempo module asks for the time information in every block";
  EXPECT_GT(g_passed_on, g_time_info_requests);
  EXPECT_EQ(handed, 1);
  EXPECT_EQ(first, (std::vector<std::string>{"Tempo/BPM Out", "Input"})) << "the instances in patch order";
  EXPECT_EQ(clocks, (std::vector<uint32_t>{2400u, 2400u})) << "after the last block";
  EXPECT_TRUE(started) << "before they shut down";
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
  EXPECT_EQ(w[20] | (w[21] << 8), 3);  // IEEE float
  EXPECT_EQ(w[22] | (w[23] << 8), 2);  // channels
  EXPECT_EQ(Le32(w, 24), 44100u);
  EXPECT_EQ(Le32(w, 46), 3u);  // fact: frames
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
  const std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64, 0x83,
                                      0x60, 0x80, 0x3C, 0x00, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00};
  ASSERT_EQ(m.size(), 22u + track.size());
  EXPECT_TRUE(std::equal(track.begin(), track.end(), m.begin() + 22));
  std::remove(wav.c_str());
  std::remove(mid.c_str());
}

int RenderErrorLine(const std::string& text, double seconds = 0.01) {
  zqhost::RenderOptions o;
  o.seconds = seconds;
  o.moduleDir = ModuleDir();
  try {
    zqhost::RenderPatch(ParsePatch(text), o);
  } catch (const PatchError& e) {
    return e.line();
  }
  return -1;
}

// A value the pin cannot hold is refused at its line, never rounded to infinity or truncated.
TEST(Patch, ValuesThePinCannotHoldAreRefusedAtTheirLine) {
  struct Case {
    const char* text;
    int line;  // -1: accepted
  };
  const Case cases[] = {
      // Audio pins hold a tenth of the volts given: 3.4e39 V is just below FLT_MAX in the buffer.
      {"module g ZQ_Glide\nset g \"Input\" 1e40\noutput g \"Glide Out\"\n", 2},
      {"module g ZQ_Glide\nset g \"Input\" -3.5e39\noutput g \"Glide Out\"\n", 2},
      {"module g ZQ_Glide\nset g \"Input\" 3.4e39\noutput g \"Glide Out\"\n", -1},
      {"module g ZQ_Glide\n\nat 0.005 g \"Input\" 1e40\noutput g \"Glide Out\"\n", 3},
      // Float pins hold the value itself.
      {"module t ZQ_GUI_Midi_Multi_Trigger24\nset t \"1: Note Trigger (animation)\" 3.5e38\n"
       "module b ZQ_Host_BPM\noutput b \"Tempo/BPM Out\"\n",
       2},
      {"module t ZQ_GUI_Midi_Multi_Trigger24\nset t \"1: Note Trigger (animation)\" 3.4e38\n"
       "module b ZQ_Host_BPM\noutput b \"Tempo/BPM Out\"\n",
       -1},
      // Whole-number pins take whole numbers a 32-bit integer holds.
      {"module s ZQ_GUI_Midi_64_Note_Seq2\nset s \"Text Red\" 1.5\nmodule b ZQ_Host_BPM\noutput b \"Tempo/BPM Out\"\n",
       2},
      {"module s ZQ_GUI_Midi_64_Note_Seq2\nset s \"Text Red\" 2147483648\nmodule b ZQ_Host_BPM\noutput b \"Tempo/BPM "
       "Out\"\n",
       2},
      {"module s ZQ_GUI_Midi_64_Note_Seq2\nset s \"Text Red\" 1e40\nmodule b ZQ_Host_BPM\noutput b \"Tempo/BPM Out\"\n",
       2},
      {"module s ZQ_GUI_Midi_64_Note_Seq2\nset s \"Text Red\" -2147483648\nmodule b ZQ_Host_BPM\noutput b \"Tempo/BPM "
       "Out\"\n",
       -1},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderErrorLine(c.text), c.line) << c.text;
}

// What a sink sees: one Begin, the samples a block at a time, MIDI words as soon as they are
// final (not held until the end), in clock order.
class RecordingSink : public zqhost::RenderSink {
 public:
  void Begin(int32_t channels, int32_t frames) override {
    ++begins;
    this->channels = channels;
    this->frames = frames;
  }
  void Samples(const float* interleaved, int32_t count) override {
    largestCall = std::max(largestCall, count);
    delivered += count;
    samples.insert(samples.end(), interleaved,
                   interleaved + static_cast<size_t>(count) * static_cast<size_t>(channels));
  }
  void Midi(const zqhost::RenderResult::MidiEvent* events, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      if (!midi.empty()) {
        EXPECT_GE(events[i].clock, midi.back().clock);
      }
      midi.push_back(events[i]);
      if (delivered < frames) ++beforeTheEnd;
    }
  }
  int begins = 0;
  int32_t channels = 0, frames = 0, delivered = 0, largestCall = 0;
  int beforeTheEnd = 0;
  std::vector<float> samples;
  std::vector<zqhost::RenderResult::MidiEvent> midi;
};

const char* const kMidiPatch =
    "module glide ZQ_Glide\nmodule v2m ZQ_Volt_to_Midi\nmodule bpm ZQ_Host_BPM\ntempo 133\n"
    "set glide \"Input\" 0\nset glide \"Rise (ms)\" 300\nat 0.05 glide \"Input\" 9\n"
    "connect glide \"Glide Out\" v2m \"Volts (0-10)\"\nset v2m \"CC#/Aft/Bend\" 7\n"
    "output glide \"Glide Out\"\noutput bpm \"Tempo/BPM Out\"\nmidi v2m \"Midi Out>\"\n";

TEST(Patch, ARenderStreamsBlockByBlock) {
  zqhost::RenderOptions o;
  o.seconds = 0.5;
  o.rate = 8000.0f;
  o.block = 64;
  o.moduleDir = ModuleDir();
  RecordingSink sink;
  zqhost::RenderPatch(ParsePatch(kMidiPatch), o, sink);
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.channels, 2);
  EXPECT_EQ(sink.frames, 4000);
  EXPECT_EQ(sink.delivered, 4000);
  EXPECT_EQ(sink.largestCall, 64);
  ASSERT_GT(sink.midi.size(), 10u);
  EXPECT_GT(sink.beforeTheEnd, 0) << "MIDI words go out while the render runs";
  // The same as the whole render held in memory.
  const auto whole = zqhost::RenderPatch(ParsePatch(kMidiPatch), o);
  EXPECT_TRUE(whole.samples == sink.samples);
  ASSERT_EQ(whole.midi.size(), sink.midi.size());
  for (size_t i = 0; i < whole.midi.size(); ++i) {
    EXPECT_EQ(whole.midi[i].clock, sink.midi[i].clock);
    EXPECT_EQ(whole.midi[i].word, sink.midi[i].word);
  }
  // No frame at all is refused rather than written as an empty file.
  EXPECT_EQ(RenderErrorLine(kMidiPatch, 1e-9), 0);
}

// The bytes of a finished but uncommitted output (its temporary file).
std::vector<uint8_t> Finished(zqhost::OutputFile& file) {
  EXPECT_TRUE(file.Finish()) << file.error();
  return ReadAll(file.temporary());
}

TEST(Patch, AWavFileOver4GiBIsRefusedBeforeAnySample) {
  // The RIFF size field holds 4294967295 at most: 50 header bytes after it and 4 bytes per
  // sample leave room for 1073741811 mono or 536870905 stereo frames.
  struct Case {
    int32_t channels;
    int64_t frames;
    bool fits;
    uint32_t riffSize;
  };
  const Case cases[] = {
      {1, 1073741811, true, 4294967294u}, {1, 1073741812, false, 0}, {2, 536870905, true, 4294967290u},
      {2, 536870906, false, 0},           {1, 1382400000, false, 0},  // an hour at 384 kHz
  };
  for (const Case& c : cases) {
    zqhost::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Prepare("patch_render_test_big.wav", &error)) << error;
    ASSERT_TRUE(file.Open(&error)) << error;
    zqhost::WavWriter wav;
    EXPECT_EQ(wav.Begin(file, c.channels, c.frames, 384000.0f), c.fits) << c.frames;
    if (c.fits) {
      const auto b = Finished(file);
      ASSERT_EQ(b.size(), 58u);
      EXPECT_EQ(Le32(b, 4), c.riffSize);
      EXPECT_EQ(Le32(b, 46), static_cast<uint32_t>(c.frames));
      EXPECT_EQ(Le32(b, 54), c.riffSize - 50u);
    } else {
      EXPECT_NE(wav.error().find("4 GiB"), std::string::npos) << wav.error();
      EXPECT_EQ(file.size(), 0u) << "nothing written";
    }
    file.Discard();
  }
  EXPECT_TRUE(ReadAll("patch_render_test_big.wav").empty());
}

TEST(Patch, FilesRefuseWhatTheirFieldsCannotHold) {
  std::string error;
  zqhost::RenderResult r;
  r.channels = 1;
  r.frames = 1;
  r.samples = {0.5f};
  // A WAV file names whole hertz only.
  EXPECT_FALSE(zqhost::WriteWav("patch_render_test_rate.wav", r, 44100.5f, &error));
  EXPECT_NE(error.find("hertz"), std::string::npos) << error;
  EXPECT_TRUE(ReadAll("patch_render_test_rate.wav").empty());
  // The tempo meta event holds 0xFFFFFF microseconds per quarter at most: 3.58 BPM.
  // 60000000 / 3.6 = 16666666.7 -> 16666667 = 0xFE502B fits; 60000000 / 3.5 = 17142857 does not.
  const std::string mid = "patch_render_test_tempo.mid";
  EXPECT_FALSE(zqhost::WriteMidiFile(mid, r, 44100.0f, 3.5, &error));
  EXPECT_NE(error.find("tempo"), std::string::npos) << error;
  EXPECT_TRUE(ReadAll(mid).empty());
  ASSERT_TRUE(zqhost::WriteMidiFile(mid, r, 44100.0f, 3.6, &error)) << error;
  const auto m = ReadAll(mid);
  ASSERT_EQ(m.size(), 22u + 11u);
  const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, 0xFE, 0x50, 0x2B};
  EXPECT_TRUE(std::equal(std::begin(tempo), std::end(tempo), m.begin() + 22));
  EXPECT_EQ(m[21], 11u);  // the track's length
  std::remove(mid.c_str());
}

// The progress line: nothing for a quick render, then at most a few lines a second, and the
// line ended at 100% (or where a failure stopped it).
TEST(Patch, ProgressShowsOnlyForALongRender) {
  const char* const name = "patch_render_test_progress.txt";
  // What a progress line wrote, fed with the given (done frames, elapsed seconds).
  auto shown = [&](int64_t total, double rate, std::vector<std::pair<int64_t, double>> updates, bool completed) {
    std::FILE* f = std::fopen(name, "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return std::string();
    zqhost::RenderProgress progress(f, total, rate, 2.0, 0.25);
    for (const auto& u : updates) progress.Update(u.first, u.second);
    progress.Finish(completed);
    std::fclose(f);
    const auto bytes = ReadAll(name);
    std::remove(name);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(shown(441000, 44100.0, {{220500, 1.0}, {441000, 1.9}}, true), "");
  // Quiet for two seconds, then at most every quarter second.
  EXPECT_EQ(shown(3600 * 1000, 1000.0, {{36000, 1.0}, {72000, 2.0}, {108000, 2.1}, {1800000, 2.3}}, true),
            "\rzqhost: rendering   2% (72 of 3600 s)"
            "\rzqhost: rendering  50% (1800 of 3600 s)"
            "\rzqhost: rendering 100% (3600 of 3600 s)\n");
  // A render that fails leaves the line where it stopped, so the message starts a line of its own.
  EXPECT_EQ(shown(3600 * 1000, 1000.0, {{900000, 3.0}}, false), "\rzqhost: rendering  25% (900 of 3600 s)\n");
}

}  // namespace
