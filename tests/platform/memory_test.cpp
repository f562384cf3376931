// The prefault hint for memory about to be written at once: every byte keeps its value, any size
// is taken (0, and ranges that start or end inside a page), and on Windows every page the range
// touches has been written when the call returns. Sample areas: small ones from the heap, large
// ones whole units of the system's, counted while they are held.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr size_t kPages = 6;

// A page-aligned region of kPages pages. On Windows it is a fresh allocation whose writes the
// system records (write watching), so a test sees which pages a call wrote.
class Region {
 public:
  Region() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kPages * page_, MEM_RESERVE | MEM_COMMIT | MEM_WRITE_WATCH, PAGE_READWRITE));
#else
    page_ = 4096;
    storage_.assign((kPages + 1) * page_, 0);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.data());
    base_ = reinterpret_cast<uint8_t*>((raw + page_ - 1) & ~(uintptr_t{page_} - 1));
#endif
  }
  ~Region() {
#if defined(_WIN32)
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
#endif
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  uint8_t* Base() const { return base_; }
  size_t Page() const { return page_; }
  size_t Bytes() const { return kPages * page_; }
  void Fill() {
    for (size_t i = 0; i < Bytes(); ++i) base_[i] = static_cast<uint8_t>(i * 131u + 7u);
  }
  bool Filled() const {
    for (size_t i = 0; i < Bytes(); ++i)
      if (base_[i] != static_cast<uint8_t>(i * 131u + 7u)) return false;
    return true;
  }
#if defined(_WIN32)
  void ForgetWrites() { ResetWriteWatch(base_, Bytes()); }
  // The indexes of the pages written since the region was made or ForgetWrites.
  std::vector<size_t> WrittenPages() const {
    void* addresses[kPages];
    ULONG_PTR count = kPages;
    DWORD granularity = 0;
    std::vector<size_t> pages;
    if (GetWriteWatch(0, base_, Bytes(), addresses, &count, &granularity) != 0) {
      ADD_FAILURE() << "GetWriteWatch failed";
      return pages;
    }
    for (ULONG_PTR i = 0; i < count; ++i)
      pages.push_back(static_cast<size_t>(static_cast<uint8_t*>(addresses[i]) - base_) / page_);
    return pages;
  }
#endif

 private:
  uint8_t* base_ = nullptr;
  size_t page_ = 0;
  std::vector<uint8_t> storage_;
};

std::vector<size_t> PagesFromTo(size_t first, size_t last) {
  std::vector<size_t> pages;
  for (size_t p = first; p <= last; ++p) pages.push_back(p);
  return pages;
}

TEST(PrefaultForWrite, KeepsContentAndWritesEveryPageTheRangeTouches) {
  Region region;
  ASSERT_NE(region.Base(), nullptr);
  const size_t page = region.Page();
  struct Case {
    size_t offset, bytes;
    std::vector<size_t> pages;  // written, on Windows
  };
  const Case cases[] = {
      {0, kPages * page, PagesFromTo(0, kPages - 1)},
      {1, 3 * page, PagesFromTo(0, 3)},  // starts and ends inside a page
      {page - 1, 2, PagesFromTo(0, 1)},  // two bytes across a page boundary
      {5, 1, PagesFromTo(0, 0)},
      {3 * page, page, PagesFromTo(3, 3)},  // exactly one page
      {page + 7, 4 * page - 9, PagesFromTo(1, 4)},
      {2 * page + 100, 0, {}},  // nothing
  };
  for (const Case& c : cases) {
    region.Fill();
#if defined(_WIN32)
    region.ForgetWrites();
#endif
    platform::PrefaultForWrite(region.Base() + c.offset, c.bytes);
    EXPECT_TRUE(region.Filled()) << c.offset << " " << c.bytes;
#if defined(_WIN32)
    EXPECT_EQ(region.WrittenPages(), c.pages) << c.offset << " " << c.bytes;
#endif
  }
}

TEST(PrefaultForWrite, FreshAllocationStaysZero) {
  Region region;
  ASSERT_NE(region.Base(), nullptr);
  platform::PrefaultForWrite(region.Base() + 3, region.Bytes() - 5);
#if defined(_WIN32)
  EXPECT_EQ(region.WrittenPages(), PagesFromTo(0, kPages - 1));
#endif
  for (size_t i = 0; i < region.Bytes(); ++i) ASSERT_EQ(region.Base()[i], 0) << i;
  // No address, no work.
  platform::PrefaultForWrite(nullptr, 0);
  platform::PrefaultForWrite(nullptr, 12345);
}

TEST(SampleAreas, SmallFromTheHeapLargeInWholeUnitsCountedWhileHeld) {
  const size_t before = platform::LargeAreaBytes();
#if defined(_WIN32)
  const uintptr_t unit = 65536;
#else
  const uintptr_t unit = uintptr_t(2) << 20;  // a huge page
#endif
  struct Case {
    size_t bytes;
    bool large;
  };
  const Case cases[] = {{1, false},
                        {5000, false},
                        {platform::kLargeAreaBytes - 1, false},
                        {platform::kLargeAreaBytes, true},
                        {platform::kLargeAreaBytes + 1, true},
                        {(size_t(9) << 20) + 12345, true}};
  for (const Case& c : cases) {
    size_t granted = 0;
    uint8_t* area = static_cast<uint8_t*>(platform::AllocateArea(c.bytes, &granted));
    ASSERT_NE(area, nullptr) << c.bytes;
    ASSERT_GE(granted, c.bytes);
    if (c.large) {
      EXPECT_EQ(granted % unit, 0u) << c.bytes;
      EXPECT_LT(granted - c.bytes, unit) << c.bytes;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % unit, 0u) << c.bytes;
      EXPECT_EQ(platform::LargeAreaBytes(), before + granted) << c.bytes;
#if defined(_WIN32)
      // Committed from the start, the whole of it.
      MEMORY_BASIC_INFORMATION info;
      ASSERT_EQ(VirtualQuery(area, &info, sizeof info), sizeof info);
      EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
      EXPECT_GE(info.RegionSize, granted);
#endif
    } else {
      EXPECT_EQ(granted, c.bytes);
      EXPECT_EQ(platform::LargeAreaBytes(), before) << c.bytes;
    }
    // Every byte it grants is the caller's, also after the prefault.
    platform::PrefaultForWrite(area, granted);
    for (size_t i = 0; i < granted; i += 4093) area[i] = static_cast<uint8_t>(i);
    area[granted - 1] = 0xA5;
    for (size_t i = 0; i + 1 < granted; i += 4093) ASSERT_EQ(area[i], static_cast<uint8_t>(i));
    EXPECT_EQ(area[granted - 1], 0xA5);
    platform::FreeArea(area, granted);
    EXPECT_EQ(platform::LargeAreaBytes(), before) << c.bytes;
  }
  platform::FreeArea(nullptr, 0);
  platform::FreeArea(nullptr, size_t(8) << 20);
  EXPECT_EQ(platform::LargeAreaBytes(), before);
}

}  // namespace
