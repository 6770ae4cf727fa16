// The cycle estimate of the emulated core: hand-assembled sequences whose
// cycles follow from the rules in arm9_cycles.h, and the clock fed by the
// emulator as the instructions run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm9_cycles.h"
#include "arm_emulator.h"

namespace {

// Encodings, all with condition "always" unless told.
constexpr uint32_t add_r0_r1_r2 = 0xe0810002;
constexpr uint32_t addne_r0_r1_r2 = 0x10810002;
constexpr uint32_t add_r0_r1_r2_lsl_r3 = 0xe0810312;
constexpr uint32_t add_r2_r0_r3 = 0xe0802003;
constexpr uint32_t add_r3_r1_r1 = 0xe0813001;
constexpr uint32_t add_r3_r2_r2 = 0xe0823002;
constexpr uint32_t orr_r4_r4_r5 = 0xe1844005;
constexpr uint32_t ldr_r0_r1 = 0xe5910000;
constexpr uint32_t ldrb_r0_r1 = 0xe5d10000;
constexpr uint32_t ldrsb_r0_r1 = 0xe1d100d0;
constexpr uint32_t str_r0_r2 = 0xe5820000;
constexpr uint32_t mul_r0_r1_r2 = 0xe0000291;       // Rs = r2
constexpr uint32_t mla_r2_r3_r4_r0 = 0xe0220493;    // accumulator r0, Rs = r4
constexpr uint32_t umull_r0_r1_r2_r3 = 0xe0810392;  // Rs = r3
constexpr uint32_t ldmia_r0_r1_r2 = 0xe8900006;
constexpr uint32_t stmia_r0_r1 = 0xe8800002;
constexpr uint32_t pop_r4_pc = 0xe8bd8010;
constexpr uint32_t b_self = 0xeafffffe;
constexpr uint32_t bne_self = 0x1afffffe;
constexpr uint32_t bx_lr = 0xe12fff1e;
constexpr uint32_t mov_pc_lr = 0xe1a0f00e;

struct step {
  uint32_t word;
  bool passed = true;
  uint32_t rs = 0;
};

struct sequence_case {
  const char* name;
  std::vector<step> steps;
  uint64_t cycles;
};

TEST(ArmEmulatorCycles, SequencesTakeTheCyclesOfTheRules) {
  const std::vector<sequence_case> cases = {
      {"single-cycle data processing", {{add_r0_r1_r2}, {add_r0_r1_r2}, {add_r0_r1_r2}}, 3},
      {"shift by a register", {{add_r0_r1_r2_lsl_r3}}, 2},
      {"failed condition", {{addne_r0_r1_r2, false}, {bne_self, false}}, 2},
      {"word load used next", {{ldr_r0_r1}, {add_r2_r0_r3}}, 3},
      {"word load used one later", {{ldr_r0_r1}, {orr_r4_r4_r5}, {add_r2_r0_r3}}, 3},
      {"word load stored next", {{ldr_r0_r1}, {str_r0_r2}}, 3},
      {"word load into the accumulator next", {{ldr_r0_r1}, {mla_r2_r3_r4_r0, true, 5}}, 4},
      {"byte load used next", {{ldrb_r0_r1}, {add_r2_r0_r3}}, 4},
      {"signed byte load used one later", {{ldrsb_r0_r1}, {orr_r4_r4_r5}, {add_r2_r0_r3}}, 4},
      {"a multiply between byte load and use", {{ldrsb_r0_r1}, {mul_r0_r1_r2, true, 3}, {add_r2_r0_r3}}, 4},
      {"last register of LDM used next", {{ldmia_r0_r1_r2}, {add_r3_r2_r2}}, 4},
      {"first register of LDM used next", {{ldmia_r0_r1_r2}, {add_r3_r1_r1}}, 3},
      {"STM of one register", {{stmia_r0_r1}}, 2},
      {"taken branches", {{b_self}, {bx_lr}, {mov_pc_lr}}, 9},
      {"pop with pc", {{pop_r4_pc}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm9::cycle_clock clock;
    for (const step& s : c.steps) clock.add(s.word, s.passed, s.rs);
    EXPECT_EQ(clock.cycles(), c.cycles);
  }
}

TEST(ArmEmulatorCycles, MultipliesTerminateEarlyOnRs) {
  struct multiply_case {
    uint32_t word;
    uint32_t rs;
    uint64_t cycles;
  };
  const std::vector<multiply_case> cases = {
      {mul_r0_r1_r2, 0x7f, 2},          {mul_r0_r1_r2, 0xffffff80u, 2},
      {mul_r0_r1_r2, 0x100, 3},         {mul_r0_r1_r2, 0xffff8000u, 3},
      {mul_r0_r1_r2, 0x10000, 4},       {mul_r0_r1_r2, 0x01000000, 5},
      {mul_r0_r1_r2, 0x80000000u, 5},   {mul_r0_r1_r2, 0xffffffffu, 2},
      {mla_r2_r3_r4_r0, 0x1234, 3},     {umull_r0_r1_r2_r3, 0xff, 3},
      {umull_r0_r1_r2_r3, 0xffffffffu, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " rs " << c.rs);
    arm9::cycle_clock clock;
    clock.add(c.word, true, c.rs);
    EXPECT_EQ(clock.cycles(), c.cycles);
  }
}

TEST(ArmEmulatorCycles, ConditionsFollowTheFlags) {
  const uint32_t z = 1u << 30, c = 1u << 29;
  EXPECT_TRUE(arm9::condition_passed(bne_self, 0));
  EXPECT_FALSE(arm9::condition_passed(bne_self, z));
  EXPECT_TRUE(arm9::condition_passed(0x8afffffe, c));   // bhi
  EXPECT_FALSE(arm9::condition_passed(0x8afffffe, c | z));
  EXPECT_TRUE(arm9::condition_passed(0xbafffffe, 1u << 31));  // blt: n != v
  EXPECT_EQ(arm9::multiplier_operand(mla_r2_r3_r4_r0), 4);
  EXPECT_EQ(arm9::multiplier_operand(add_r0_r1_r2), -1);
}

// The emulator feeds the clock: conditions from the flags as the code runs,
// the multiplier operand from the register.
TEST(ArmEmulatorCycles, EmulatorCountsTheCyclesOfARun) {
  // mov r1, #10; loop: subs r1, r1, #1; bne loop; mov r2, #0x10000;
  // mul r0, r1, r2; mov r0, #7; bx lr
  const std::vector<uint32_t> words = {0xe3a0100a, 0xe2511001, 0x1afffffd, 0xe3a02801,
                                       mul_r0_r1_r2, 0xe3a00007, bx_lr};
  std::vector<uint8_t> image;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  arm_emulator emu(image, 0x20000104, 0x10000);
  uint64_t observed = 0;
  emu.count_cycles([&](uint32_t, uint32_t cycles) { observed += cycles; });
  arm_call_result r = emu.call(0, 0, 0, 0);
  ASSERT_TRUE(r.ok) << r.fault;
  // mov 1, subs 10 x 1, bne 9 taken x 3 + 1, mov 1, mul 1 + 3, mov 1, bx 3
  EXPECT_EQ(r.cycles, 1u + 10u + 27u + 1u + 1u + 4u + 1u + 3u);
  EXPECT_EQ(observed, r.cycles);
}

}  // namespace
