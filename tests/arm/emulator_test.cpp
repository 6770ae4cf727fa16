// The harness itself: a fault of any kind is caught and located, a clean
// return is recognised, instructions and stack are counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arm_emulator.h"

namespace {

std::vector<uint8_t> code(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

constexpr uint32_t bx_lr = 0xe12fff1e;
constexpr uint32_t load_at = 0x20000104;  // word aligned, not page aligned

struct fault_case {
  const char* name;
  std::vector<uint32_t> words;
  uint32_t r0, r1;
  const char* expected;  // text the fault report holds
};

TEST(ArmEmulator, ReportsEveryKindOfFault) {
  const std::vector<fault_case> cases = {
      {"unaligned word read", {0xe5900000, bx_lr}, 0x102, 0, "unaligned read of 4 bytes at 0x00000102"},
      {"unaligned halfword write", {0xe1c010b0, bx_lr}, 0x101, 0, "unaligned write of 2 bytes at 0x00000101"},
      {"unmapped read", {0xe5900000, bx_lr}, 0x50000000, 0, "read of unmapped memory (4 bytes) at 0x50000000"},
      {"unmapped write", {0xe5801000, bx_lr}, 0x00200000, 0, "write to unmapped memory (4 bytes) at 0x00200000"},
      {"write into the image", {0xe58f0000, bx_lr}, 0, 0, "write to read-only memory"},
      {"clz, an ARMv5 instruction", {0xe16f0f10, bx_lr}, 0, 0, "undefined instruction 0xe16f0f10 at pc 0x20000104"},
      {"blx, an ARMv5 instruction", {0xe12fff30, bx_lr}, 0x20000000, 0, "undefined instruction"},
      {"callee-saved register lost", {0xe3a04000, bx_lr}, 0, 0, "callee-saved register r4 clobbered"},
      {"endless loop", {0xeafffffe}, 0, 0, "did not return within 100000 instructions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image;
    for (uint32_t w : c.words) {
      auto part = code({w});
      image.insert(image.end(), part.begin(), part.end());
    }
    arm_emulator emu(image, load_at, 0x10000);
    emu.set_instruction_limit(100000);
    arm_call_result r = emu.call(c.r0, c.r1, 0, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.fault.find(c.expected), std::string::npos) << r.fault;
  }
}

TEST(ArmEmulator, ReturnsResultAndCountsInstructions) {
  // mov r1, #10; loop: subs r1, r1, #1; bne loop; mov r0, #7; bx lr
  arm_emulator emu(code({0xe3a0100a, 0xe2511001, 0x1afffffd, 0xe3a00007, bx_lr}), load_at,
                   0x10000);
  arm_call_result r = emu.call(0, 0, 0, 0);
  ASSERT_TRUE(r.ok) << r.fault;
  EXPECT_EQ(r.r0, 7);
  EXPECT_EQ(r.instructions, 1u + 2u * 10u + 2u);
  EXPECT_EQ(r.stack_used, 0u);
}

// The block count is the true count of executed instructions, also over the
// engine's own code (conditional instructions, loops, library division).
TEST(ArmEmulator, BlockCountEqualsCountingEachInstruction) {
  const std::vector<uint8_t> image =
      read_binary_file(std::string(ARM_MOD_IMAGE_DIR) + "/arm_mod.bin");
  ASSERT_FALSE(image.empty());
  arm_emulator emu(image, load_at & ~3u, 0x1000);
  emu.count_each_instruction();
  // A player block at 0x100: playback (capture_count 60000), idle mode, no
  // echo; every other field 0.
  const uint32_t state = 0x100;
  const uint32_t capture_count = 60000;
  std::memcpy(emu.arena() + state + 16, &capture_count, 4);
  for (uint32_t frames : {0u, 1u, 37u, 1024u}) {
    arm_call_result r = emu.main_callback(state, 0, frames);
    ASSERT_TRUE(r.ok) << r.fault;
    EXPECT_EQ(r.instructions, r.stepped) << frames << " frames";
    EXPECT_GT(r.instructions, frames);
  }
}

TEST(ArmEmulator, MeasuresDeepestStackUse) {
  // push {r4-r11, lr}; sub sp, sp, #64; str r0, [sp]; add sp, sp, #64;
  // pop {r4-r11, lr}; bx lr
  arm_emulator emu(code({0xe92d4ff0, 0xe24dd040, 0xe58d0000, 0xe28dd040, 0xe8bd4ff0, bx_lr}),
                   load_at, 0x10000);
  arm_call_result r = emu.call(1, 0, 0, 0);
  ASSERT_TRUE(r.ok) << r.fault;
  EXPECT_EQ(r.stack_used, 36u + 64u);
  // A second call measures again from a fresh fill.
  r = emu.call(1, 0, 0, 0);
  EXPECT_EQ(r.stack_used, 100u);
}

TEST(ArmEmulator, ArenaIsSharedWithTheGuestAtItsOwnAddresses) {
  // ldr r2, [r0]; add r2, r2, #1; str r2, [r1]; bx lr
  arm_emulator emu(code({0xe5902000, 0xe2822001, 0xe5812000, bx_lr}), load_at, 0x3000);
  emu.arena()[0x100] = 41;
  arm_call_result r = emu.call(0x100, 0x2ffc, 0, 0);
  ASSERT_TRUE(r.ok) << r.fault;
  EXPECT_EQ(emu.arena()[0x2ffc], 42);
}

}  // namespace
