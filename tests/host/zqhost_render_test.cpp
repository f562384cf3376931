// zqhost render as a user meets it: the real program run on real files, links, FIFOs and
// devices, with a full disk, interrupted, and with values it cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kMidiPatch =
    "module glide ZQ_Glide\n"
    "module v2m ZQ_Volt_to_Midi\n"
    "module bpm ZQ_Host_BPM\n"
    "set glide \"Input\" 0\n"
    "at 0.1 glide \"Input\" 9\n"
    "connect glide \"Glide Out\" v2m \"Volts (0-10)\"\n"
    "set v2m \"CC#/Aft/Bend\" 7\n"
    "output glide \"Glide Out\"\n"
    "output bpm \"Tempo/BPM Out\"\n"
    "midi v2m \"Midi Out>\"\n";

struct Outcome {
  int status = -1;  // the exit status; -1 when ended by a signal
  int signal = 0;
  std::string out, err;
  long peakKiB = 0;  // the program's peak resident memory
};

std::string ReadText(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Every name in a folder (a left-over temporary file shows here).
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ZqhostRender : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zqhost_render_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteText(dir_ / "midi.zqp", kMidiPatch);
    WriteText(dir_ / "mono.zqp", "module b ZQ_Host_BPM\noutput b \"Tempo/BPM Out\"\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs argv in the test's folder; shell runs it through /bin/sh -c (for ulimit and trap).
  Outcome Spawn(const std::vector<std::string>& argv, pid_t* started = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = (dir_ / ".stdout").string(), err = (dir_ / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir_);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    Outcome o;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
      return o;
    }
    if (started != nullptr) {
      *started = pid;
      return o;
    }
    return Wait(pid);
  }

  Outcome Wait(pid_t pid) {
    Outcome o;
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.peakKiB = usage.ru_maxrss;
    o.out = ReadText(dir_ / ".stdout");
    o.err = ReadText(dir_ / ".stderr");
    fs::remove(dir_ / ".stdout");
    fs::remove(dir_ / ".stderr");
    return o;
  }

  Outcome Render(std::vector<std::string> args) {
    args.insert(args.begin(), {ZQHOST_PROGRAM, "render"});
    return Spawn(args);
  }
  // The same through the shell, with commands before it (limits, ignored signals).
  Outcome RenderAfter(const std::string& before, const std::string& args) {
    return Spawn({"/bin/sh", "-c", before + " exec '" ZQHOST_PROGRAM "' render " + args});
  }

  fs::path dir_;
};

// An existing WAV and MIDI file stay as they were whenever the render does not finish both.
TEST_F(ZqhostRender, KeepsTheExistingOutputsWhenTheMidiFileCannotBeWritten) {
  fs::create_directory(dir_ / "folder");
  const char* const midiPaths[] = {
      "/proc/zqhost_render_test.mid",  // passes every check; only creating it fails
      "missing/out.mid",               // a folder that does not exist
      "folder",                        // a folder
  };
  for (const char* midi : midiPaths) {
    WriteText(dir_ / "out.wav", "the user's earlier render");
    const auto before = Names(dir_);
    const Outcome o = Render({"midi.zqp", "-o", "out.wav", "--midi", midi, "--seconds", "0.2"});
    EXPECT_EQ(o.status, 1) << midi;
    EXPECT_NE(o.err.find(midi), std::string::npos) << o.err;
    EXPECT_EQ(ReadText(dir_ / "out.wav"), "the user's earlier render") << midi;
    EXPECT_EQ(Names(dir_), before) << midi << ": no file left behind";
  }
}

// A disk that fills up part way: the message says so, and nothing is replaced or left over.
TEST_F(ZqhostRender, AFullDiskEndsTheRenderWithAMessage) {
  WriteText(dir_ / "out.wav", "earlier WAV");
  WriteText(dir_ / "out.mid", "earlier MIDI");
  const auto before = Names(dir_);
  // Files may grow to 64 blocks of 512 bytes; the WAV needs about 700 KB. With SIGXFSZ ignored
  // a write beyond the limit fails with EFBIG, as one on a full disk fails with ENOSPC.
  const Outcome o = RenderAfter("ulimit -f 64 && trap '' XFSZ &&", "midi.zqp -o out.wav --seconds 2");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot write out.wav: " + std::string(std::strerror(EFBIG))), std::string::npos) << o.err;
  EXPECT_EQ(ReadText(dir_ / "out.wav"), "earlier WAV");
  EXPECT_EQ(ReadText(dir_ / "out.mid"), "earlier MIDI");
  EXPECT_EQ(Names(dir_), before);
}

TEST_F(ZqhostRender, AWavOver4GiBIsRefusedBeforeTheRender) {
  const Outcome o = Render({"mono.zqp", "-o", "out.wav", "--seconds", "3600", "--rate", "384000"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.signal, 0);
  EXPECT_NE(o.err.find("4 GiB"), std::string::npos) << o.err;
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"midi.zqp", "mono.zqp"}));
}

// An hour of four channels (58 MB) needs no more memory than 36 seconds of them: the render
// goes to the file as it runs.
TEST_F(ZqhostRender, ALongRenderRunsInBoundedMemory) {
  WriteText(dir_ / "four.zqp",
            "module b ZQ_Host_BPM\ntempo 90\noutput b \"Tempo/BPM Out\"\noutput b \"Tempo/BPM Out\"\n"
            "output b \"Tempo/BPM Out\"\noutput b \"Tempo/BPM Out\"\n");
  const Outcome shortRender = Render({"four.zqp", "-o", "short.wav", "--seconds", "36", "--rate", "1000"});
  ASSERT_EQ(shortRender.status, 0) << shortRender.err;
  const Outcome longRender = Render({"four.zqp", "-o", "long.wav", "--seconds", "3600", "--rate", "1000"});
  ASSERT_EQ(longRender.status, 0) << longRender.err;
  EXPECT_EQ(longRender.out, "wrote long.wav: 4 channel(s), 3600000 frames at 1000 Hz\n");
  EXPECT_EQ(longRender.err, "") << "no progress line when stderr is not a terminal";
  EXPECT_LT(longRender.peakKiB - shortRender.peakKiB, 8 * 1024)
      << "peak memory " << shortRender.peakKiB << " KiB for 36 s, " << longRender.peakKiB << " KiB for 3600 s";
  EXPECT_EQ(fs::file_size(dir_ / "long.wav"), 58u + 3600000u * 16u);
  std::ifstream f(dir_ / "long.wav", std::ios::binary);
  f.seekg(-4, std::ios::end);
  float last = 0.0f;
  f.read(reinterpret_cast<char*>(&last), sizeof last);
  EXPECT_EQ(last, 9.0f) << "90 BPM as 9 in the buffer, to the last sample";
}

// A user who stops a long render finds no half-written file.
TEST_F(ZqhostRender, AnInterruptedRenderLeavesNoTemporaryFile) {
  WriteText(dir_ / "out.wav", "earlier WAV");
  pid_t pid = 0;
  Spawn({ZQHOST_PROGRAM, "render", "mono.zqp", "-o", "out.wav", "--seconds", "3600", "--rate", "96000"}, &pid);
  ASSERT_GT(pid, 0);
  bool writing = false;
  for (int i = 0; i < 6000 && !writing; ++i) {
    for (const std::string& name : Names(dir_))
      if (name.rfind("out.wav.part", 0) == 0 && fs::file_size(dir_ / name) > 0) writing = true;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGINT);
  const Outcome o = Wait(pid);
  EXPECT_TRUE(writing) << "the render wrote its temporary file";
  EXPECT_EQ(o.signal, SIGINT);
  EXPECT_EQ(ReadText(dir_ / "out.wav"), "earlier WAV");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"midi.zqp", "mono.zqp", "out.wav"}));
}

// A symbolic link is written through: the link stays, its target gets the WAV (keeping its
// permissions), and a link to a new name creates that name.
TEST_F(ZqhostRender, WritesThroughASymbolicLink) {
  fs::create_directory(dir_ / "renders");
  WriteText(dir_ / "renders/take1.wav", "earlier take");
  fs::permissions(dir_ / "renders/take1.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("renders/take1.wav", dir_ / "latest.wav");
  fs::create_symlink("latest.wav", dir_ / "chain.wav");
  fs::create_symlink("take2.wav", dir_ / "renders/next.wav");  // dangling until written
  struct Case {
    const char* output;
    const char* link;
    const char* target;
  };
  const Case cases[] = {
      {"latest.wav", "latest.wav", "renders/take1.wav"},
      {"chain.wav", "chain.wav", "renders/take1.wav"},
      {"renders/next.wav", "renders/next.wav", "renders/take2.wav"},
  };
  for (const Case& c : cases) {
    const Outcome o = Render({"mono.zqp", "-o", c.output, "--seconds", "0.01"});
    ASSERT_EQ(o.status, 0) << c.output << ": " << o.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / c.link)) << c.link;
    EXPECT_EQ(ReadText(dir_ / c.target).substr(0, 4), "RIFF") << c.target;
    EXPECT_EQ(fs::file_size(dir_ / c.target), 58u + 441u * 4u);
  }
  EXPECT_EQ(fs::status(dir_ / "renders/take1.wav").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Names(dir_ / "renders"), (std::vector<std::string>{"next.wav", "take1.wav", "take2.wav"}));
}

// The patch is never an output, however it is named.
TEST_F(ZqhostRender, RefusesToWriteOverThePatch) {
  fs::create_symlink("midi.zqp", dir_ / "link.zqp");
  fs::create_hard_link(dir_ / "midi.zqp", dir_ / "hard.zqp");
  fs::create_directory(dir_ / "sub");
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "midi.zqp"},
      {"-o", "./sub/../midi.zqp"},
      {"-o", "link.zqp"},
      {"-o", "hard.zqp"},
      {"-o", "out.wav", "--midi", "midi.zqp"},
      {"-o", "out.wav", "--midi", "hard.zqp"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> all = {"midi.zqp", "--seconds", "0.01"};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome o = Render(all);
    EXPECT_EQ(o.status, 1) << args[1];
    EXPECT_NE(o.err.find("is the patch itself"), std::string::npos) << o.err;
    EXPECT_EQ(ReadText(dir_ / "midi.zqp"), kMidiPatch);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"hard.zqp", "link.zqp", "midi.zqp", "mono.zqp", "sub"}));
  }
}

// The WAV and the MIDI file need a file each.
TEST_F(ZqhostRender, RefusesOneFileForBothOutputs) {
  WriteText(dir_ / "take.wav", "earlier WAV");
  fs::create_symlink("take.wav", dir_ / "link.wav");
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "new.wav", "--midi", "new.wav"},
      {"-o", "new.wav", "--midi", "./new.wav"},
      {"-o", "take.wav", "--midi", "take.wav"},
      {"-o", "take.wav", "--midi", "link.wav"},
      {"-o", "out.mid"},  // the MIDI file's name comes from the WAV's: out.mid again
  };
  for (const auto& args : cases) {
    std::vector<std::string> all = {"midi.zqp", "--seconds", "0.01"};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome o = Render(all);
    EXPECT_EQ(o.status, 1) << args[1];
    EXPECT_NE(o.err.find("same file"), std::string::npos) << o.err;
    EXPECT_EQ(ReadText(dir_ / "take.wav"), "earlier WAV");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"link.wav", "midi.zqp", "mono.zqp", "take.wav"}));
  }
}

// A FIFO, a folder, a socket or a device is refused (and left as it is) for either output,
// without waiting on a FIFO.
TEST_F(ZqhostRender, RefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir_ / "folder");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir_ / "socket").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> nodes = {"fifo", "folder", "folder/", "socket"};
  // A device node of its own (the null device's numbers), where the test may make one.
  if (::mknod((dir_ / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back("device");
  for (const std::string& node : nodes) {
    for (const bool asMidi : {false, true}) {
      const Outcome o = asMidi ? Render({"midi.zqp", "-o", "out.wav", "--midi", node, "--seconds", "0.01"})
                               : Render({"midi.zqp", "-o", node, "--seconds", "0.01"});
      EXPECT_EQ(o.status, 1) << node;
      EXPECT_NE(o.err.find("not a regular file"), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
    }
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_socket(dir_ / "socket"));
  if (nodes.back() == "device") {
    EXPECT_TRUE(fs::is_character_file(dir_ / "device"));
  }
  ::close(sock);
}

// Values the render would change are refused with the option or line that gave them.
TEST_F(ZqhostRender, RefusesValuesItWouldChange) {
  WriteText(dir_ / "huge.zqp", "module g ZQ_Glide\nset g \"Input\" 1e40\noutput g \"Glide Out\"\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"huge.zqp"}, 1, "huge.zqp:2: value \"1e40\" lies beyond a float's range"},
      {{"mono.zqp", "--block", "1.5"}, 2, "--block takes a whole number of frames from 1 to 8192, not \"1.5\""},
      {{"mono.zqp", "--block", "1e40"}, 2, "--block takes"},
      {{"mono.zqp", "--block", "nan"}, 2, "--block takes"},
      {{"mono.zqp", "--block", "0"}, 2, "--block takes"},
      {{"mono.zqp", "--rate", "44100.5"}, 2, "--rate takes a whole number of hertz from 1000 to 384000"},
      {{"mono.zqp", "--rate", "1e40"}, 2, "--rate takes"},
      {{"mono.zqp", "--seconds", "1e-9"}, 2, "--seconds 1e-9 is less than one frame at 44100 Hz"},
      {{"mono.zqp", "--seconds", "inf"}, 2, "--seconds takes a number of seconds in (0, 3600]"},
      {{"mono.zqp", "--seconds", "0"}, 2, "--seconds takes"},
      {{"mono.zqp", "--seconds", "3600.5"}, 2, "--seconds takes"},
      {{"mono.zqp", "--seconds"}, 2, "--seconds needs a number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-o", "out.wav"});
    const Outcome o = Render(args);
    EXPECT_EQ(o.status, c.status) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav")) << c.message;
  }
}

// The pixels of a PNG that zqhost wrote (RGBA, zlib stored blocks, no filters), row by row.
std::vector<uint32_t> PngPixels(const std::string& png, uint32_t* width, uint32_t* height) {
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  std::string idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      *width = be32(at + 8);
      *height = be32(at + 12);
    }
    if (type == "IDAT") idat += png.substr(at + 8, length);
    at += 12 + length;
  }
  std::string raw;
  for (size_t at = 2; at + 5 <= idat.size();) {
    const bool last = (idat[at] & 1) != 0;
    const size_t length = uint8_t(idat[at + 1]) | (size_t(uint8_t(idat[at + 2])) << 8);
    raw += idat.substr(at + 5, length);
    at += 5 + length;
    if (last) break;
  }
  std::vector<uint32_t> pixels;
  const size_t row = 1 + 4 * size_t(*width);
  for (uint32_t y = 0; y < *height && (y + 1) * row <= raw.size(); ++y)
    for (uint32_t x = 0; x < *width; ++x) {
      const size_t at = y * row + 1 + 4 * x;
      pixels.push_back((uint32_t(uint8_t(raw[at])) << 24) | (uint32_t(uint8_t(raw[at + 1])) << 16) |
                       (uint32_t(uint8_t(raw[at + 2])) << 8) | uint32_t(uint8_t(raw[at + 3])));
    }
  return pixels;
}

// The README's first panel pictures: the example pin files set the colours (which start at 0,
// transparent black), so the picture shows the panel.
TEST_F(ZqhostRender, PanelExamplesShowThePanel) {
  const std::string source = std::getenv("ZQ_SOURCE_DIR") != nullptr ? std::getenv("ZQ_SOURCE_DIR") : ".";
  const std::string modules = std::getenv("ZQ_MODULE_DIR") != nullptr ? std::getenv("ZQ_MODULE_DIR") : ".";
  struct Case {
    const char* module;
    const char* pins;
    uint32_t background;  // RGBA of the top left corner
  };
  const Case cases[] = {
      {"ZQ_GUI_Multi_Levels_x16", "multi_levels.pins", 0x1E2028FFu},
      {"ZQ_GUI_Midi_64_Note_Seq2", "note_seq.pins", 0x181A22FFu},
  };
  for (const Case& c : cases) {
    const Outcome o = Spawn({ZQHOST_PROGRAM, "panel", modules + "/" + c.module + ".so", "--width", "320", "--height",
                             "160", "--pins", source + "/patches/panels/" + c.pins, "-o", "panel.png"});
    ASSERT_EQ(o.status, 0) << c.module << ": " << o.err;
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = PngPixels(ReadText(dir_ / "panel.png"), &w, &h);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 160u);
    ASSERT_EQ(pixels.size(), size_t(w) * h) << c.module;
    EXPECT_EQ(pixels[w - 1], c.background) << c.module;  // right of any header text
    const size_t distinct = std::set<uint32_t>(pixels.begin(), pixels.end()).size();
    EXPECT_GE(distinct, 3u) << c.module << ": more than a background";
  }
}

TEST_F(ZqhostRender, PanelRefusesValuesItWouldChange) {
  const std::string modules = std::getenv("ZQ_MODULE_DIR") != nullptr ? std::getenv("ZQ_MODULE_DIR") : ".";
  const std::string library = modules + "/ZQ_GUI_Multi_Levels_x16.so";
  WriteText(dir_ / "bad_escape.pins", "Data_Store=\\q\n");
  WriteText(dir_ / "nul.pins", "Data_Store=\\x00\n");
  WriteText(dir_ / "huge.pins", "# a float cannot hold it\nLevel Value=1e40\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--width", "1.5", "--height", "10"}, "--width takes a whole number"},
      {{"--width", "10", "--height", "0"}, "--height takes a whole number"},
      {{"--width", "10", "--height", "10", "--pin", "Level Value=1e40"}, "cannot hold \"1e40\""},
      {{"--width", "10", "--height", "10", "--pin", "Background Red=1.5"}, "cannot hold \"1.5\""},
      {{"--width", "10", "--height", "10", "--pin", "Display Mode=9x"}, "cannot hold \"9x\""},
      {{"--width", "10", "--height", "10", "--pin", "No Such Pin=1"}, "no pin named"},
      {{"--width", "10", "--height", "10", "--pins", "huge.pins"}, "huge.pins:2: pin \"Level Value\" cannot hold"},
      {{"--width", "10", "--height", "10", "--pins", "bad_escape.pins"}, "bad_escape.pins:1: a backslash"},
      {{"--width", "10", "--height", "10", "--pins", "nul.pins"}, "nul.pins:1: a backslash"},
      {{"--width", "10", "--height", "10", "--pins", "missing.pins"}, "cannot read missing.pins"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZQHOST_PROGRAM, "panel", library};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-o", "panel.png"});
    const Outcome o = Spawn(argv);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "panel.png")) << c.message;
  }
}

}  // namespace
