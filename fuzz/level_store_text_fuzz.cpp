// Fuzz target: any byte string as a level store text. Unpacking reads only whole words inside the
// text, and every word packs back to the bytes it came from when those bytes are 1 to 128 (1 to 16
// for the last byte of a word).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/level_store_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past it is caught by the address sanitizer.
  std::vector<char> text(data, data + size);
  zq::LevelStoreText store;
  std::memset(&store, 0, sizeof store);
  const int32_t words = store.Unpack(text.empty() ? nullptr : text.data(), size);
  if (words != static_cast<int32_t>(size / 5 < 18 ? size / 5 : 18)) std::abort();

  char packed[zq::LevelStoreText::kLength + 1];
  store.Pack(packed);
  if (packed[zq::LevelStoreText::kLength] != 0) std::abort();
  for (size_t i = 0; i < zq::LevelStoreText::kLength; ++i)
    if (packed[i] == 0) std::abort();
  for (int32_t w = 0; w < words; ++w) {
    bool canonical = true;
    for (int32_t k = 0; k < 5; ++k) {
      const uint8_t b = data[5 * w + k];
      if (b < 1 || b > (k == 4 ? 16 : 128)) canonical = false;
    }
    if (canonical && std::memcmp(packed + 5 * w, data + 5 * w, 5) != 0) std::abort();
  }
  zq::LevelStoreText again;
  std::memset(&again, 0, sizeof again);
  if (again.Unpack(packed, zq::LevelStoreText::kLength) != 18) std::abort();
  if (std::memcmp(&again, &store, sizeof store) != 0) std::abort();
  return 0;
}
