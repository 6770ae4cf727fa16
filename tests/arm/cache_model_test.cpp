// The cache model that the cycle estimate counts misses with: a small
// cache's fills, replacement and write policy on chosen addresses, and the
// emulator's counts on a small program, cold and warm.
#include <gtest/gtest.h>

#include <vector>

#include "arm925_caches.h"
#include "arm_emulator.h"

namespace {

// 4 sets of 2 ways of 32-byte lines: addresses 256 bytes apart share a set.
constexpr arm9::cache_geometry small{256, 32, 2};

struct access {
  char kind;  // 'r' read, 'w' write
  uint32_t address;
  bool hit;
};

struct cache_case {
  const char* name;
  std::vector<access> accesses;
  uint64_t misses;
  uint64_t write_backs;
};

TEST(ArmCacheModel, FillsReplacesAndWritesBackByItsPolicy) {
  const std::vector<cache_case> cases = {
      {"a line filled once, every byte of it hits",
       {{'r', 0x1000, false}, {'r', 0x1004, true}, {'r', 0x101f, true}, {'r', 0x1020, false}}, 2, 0},
      {"two ways hold two lines of a set",
       {{'r', 0x1000, false}, {'r', 0x1100, false}, {'r', 0x1000, true}, {'r', 0x1100, true}}, 2, 0},
      {"a third line replaces the least recently used",
       {{'r', 0x1000, false}, {'r', 0x1100, false}, {'r', 0x1000, true}, {'r', 0x1200, false},
        {'r', 0x1000, true}, {'r', 0x1100, false}},
       4, 0},
      {"a store that misses fills nothing",
       {{'w', 0x1000, false}, {'w', 0x1000, false}, {'r', 0x1000, false}, {'w', 0x1000, true}}, 1, 0},
      {"a dirty line is written back when replaced, a clean one is not",
       {{'r', 0x1000, false}, {'w', 0x1008, true}, {'r', 0x1100, false}, {'r', 0x1200, false},
        {'r', 0x1300, false}},
       4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm9::cache cache(small);
    for (const access& a : c.accesses) {
      const bool hit = a.kind == 'w' ? cache.write(a.address) : cache.read(a.address);
      EXPECT_EQ(hit, a.hit) << std::hex << a.address;
    }
    EXPECT_EQ(cache.misses(), c.misses);
    EXPECT_EQ(cache.write_backs(), c.write_backs);
  }
}

TEST(ArmCacheModel, ClearEmptiesEveryLine) {
  arm9::cache cache(small);
  cache.read(0x40);
  cache.clear();
  EXPECT_FALSE(cache.read(0x40));
  EXPECT_THROW(arm9::cache({100, 24, 2}), std::invalid_argument);
}

std::vector<uint8_t> image_of(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> image;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return image;
}

// A loop over three words of data at r0, run ten times, then return:
//   mov r1, #10; loop: ldr r2, [r0]; ldr r3, [r0, #32]; str r2, [r0, #64];
//   subs r1, r1, #1; bne loop; bx lr
// 7 instructions (28 bytes) from 0x2000001c: across two 32-byte lines.
TEST(ArmCacheModel, EmulatorCountsTheMissesOfEachCall) {
  const std::vector<uint8_t> image = image_of(
      {0xe3a0100a, 0xe5902000, 0xe5903020, 0xe5802040, 0xe2511001, 0x1afffffa, 0xe12fff1e});
  for (bool cold : {true, false}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    arm_emulator emu(image, 0x2000001c, 0x10000);
    emu.count_cache_misses(cold);
    for (int call = 0; call < 2; ++call) {
      arm_call_result r = emu.call(0x100, 0, 0, 0);
      ASSERT_TRUE(r.ok) << r.fault;
      const bool first = call == 0 || cold;
      // Two code lines and the two loaded lines, once each; the store's
      // line is never loaded, so it is never filled.
      EXPECT_EQ(r.instruction_misses, first ? 2u : 0u);
      EXPECT_EQ(r.data_misses, first ? 2u : 0u);
      EXPECT_EQ(r.write_backs, 0u);
      EXPECT_EQ(r.code_bytes, 28u);
      EXPECT_EQ(r.code_lines, 2u);
    }
  }
}

}  // namespace
