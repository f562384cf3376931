// Hand-built ".ZQi" fixtures for the loader's tests: a little-endian writer of headers, entries
// and chunks, and the six instrument blocks as plain memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/instrument/layout.h"

namespace zqfixture {

class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& i16(int32_t v) {
    u8(uint8_t(v));
    return u8(uint8_t(uint32_t(v) >> 8));
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& i32(int32_t v) { return u32(uint32_t(v)); }
  Bytes& i24(int32_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
    return u8(uint8_t(v >> 16));
  }
  Bytes& f32(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return u32(b);
  }
  Bytes& tag(const char* t) {
    for (int i = 0; i < 4; ++i) u8(uint8_t(t[i]));
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    data.resize(data.size() + n, 0);
    return *this;
  }
  size_t size() const { return data.size(); }
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Pcm16(const std::vector<int32_t>& v) {
  Bytes b;
  for (int32_t x : v) b.i16(x);
  return b.data;
}
inline std::vector<uint8_t> Pcm24(const std::vector<int32_t>& v) {
  Bytes b;
  for (int32_t x : v) b.i24(x);
  return b.data;
}
inline std::vector<uint8_t> Pcm32(const std::vector<int32_t>& v) {
  Bytes b;
  for (int32_t x : v) b.i32(x);
  return b.data;
}
inline std::vector<uint8_t> Float32(const std::vector<float>& v) {
  Bytes b;
  for (float x : v) b.f32(x);
  return b.data;
}

// An instrument file, written piece by piece.
class Zqi {
 public:
  // Magic and a header of the kind's size (filled with a recognisable pattern unless given).
  static Zqi Zone(int16_t layerMode = 2) {
    Zqi z;
    z.b.tag("ZQik");
    Bytes h;
    h.f32(1.5f).i16(3).i16(1).i16(0).i16(7).i16(60).i16(10).i16(100).i16(2).i16(layerMode).i16(0);
    while (h.size() < zq::instrument::kZoneHeaderBytes) h.u8(uint8_t(h.size() * 7));
    z.header = h.data;
    z.b.raw(h.data);
    return z;
  }
  static Zqi KeyMap(int16_t layerMode = 3) {
    Zqi z;
    z.b.tag("ZQi2");
    Bytes h;
    h.f32(0.5f).i16(0).i16(127).i16(16).i16(layerMode);
    while (h.size() < zq::instrument::kKeyMapHeaderBytes) h.u8(uint8_t(h.size() * 13));
    z.header = h.data;
    z.b.raw(h.data);
    return z;
  }
  Zqi& Entry(int32_t code = 1) {
    b.tag("ZQWv").i32(code).tag("Info");
    return *this;
  }
  Zqi& EndEntry() { return Entry(-1); }
  Zqi& Chunk(const char* id, const std::vector<uint8_t>& content) {
    b.tag(id).u32(uint32_t(content.size())).raw(content);
    return *this;
  }
  Zqi& ChunkWithSize(const char* id, uint32_t size, const std::vector<uint8_t>& content) {
    b.tag(id).u32(size).raw(content);
    return *this;
  }
  Zqi& Fmt(int32_t formatTag, int32_t channels, int32_t rate, int32_t bits) {
    Bytes c;
    c.i16(formatTag).i16(channels).i32(rate).i32(rate * channels * bits / 8).i16(channels * bits / 8).i16(bits);
    return Chunk("fmt ", c.data);
  }
  Zqi& Data(const std::vector<uint8_t>& d) { return Chunk("data", d); }
  Zqi& Name(const std::string& n) {
    std::vector<uint8_t> c(n.begin(), n.end());
    c.push_back(0);
    return Chunk("Snam", c);
  }
  Zqi& Loop(int32_t playStart, int32_t playEnd, int32_t loopStart, int32_t loopEnd, int32_t extra, int32_t mode) {
    Bytes c;
    c.i32(playStart).i32(playEnd).i32(loopStart).i32(loopEnd).i32(extra).i32(mode);
    return Chunk("ZQlp", c.data);
  }
  // A sampler chunk with one loop (start, inclusive end) of the given type.
  Zqi& Smpl(int32_t loops, int32_t type, int32_t start, int32_t endInclusive, int32_t fraction = 0) {
    Bytes c;
    c.zeros(28).i32(loops).i32(0).i32(0).i32(type).i32(start).i32(endInclusive).i32(fraction).i32(0);
    return Chunk("smpl", c.data);
  }
  // A mono or stereo 16-bit sample entry in one call.
  Zqi& Sample16(const std::vector<int32_t>& values, int32_t channels = 1, int32_t rate = 44100) {
    Entry(1);
    Fmt(1, channels, rate, 16);
    return Data(Pcm16(values));
  }

  // Writes the file under the test temporary folder, in a name of this process's own (test programs
  // run side by side and several write fixtures of the same name); answers its path.
  std::string Write(const std::string& name) const {
    static const std::string run = std::to_string(std::random_device{}()) + "_" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::filesystem::path p = std::filesystem::temp_directory_path() / ("zq_loader_" + run + "_" + name + ".ZQi");
    // Removed when the test program ends.
    struct Written {
      std::vector<std::string> paths;
      ~Written() {
        for (const std::string& path : paths) std::remove(path.c_str());
      }
    };
    static Written written;
    written.paths.push_back(p.string());
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    if (f != nullptr) {
      if (!b.data.empty()) std::fwrite(b.data.data(), 1, b.data.size(), f);
      std::fclose(f);
    }
    return p.string();
  }

  Bytes b;
  std::vector<uint8_t> header;
};

}  // namespace zqfixture
