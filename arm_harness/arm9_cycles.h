#pragma once
// An estimate of the cycles that the ARM9TDMI core (the core of the ARM920T
// and ARM925T) spends on a stream of executed ARM instructions, by the
// timing rules of its technical reference manual, with every fetch and every
// data access taken to hit the caches.
//
// | instruction                         | cycles                                   |
// |-------------------------------------|------------------------------------------|
// | any whose condition fails           | 1                                        |
// | data processing, MRS, MSR           | 1; +1 with a shift by a register;        |
// |                                     | +2 when it writes pc                     |
// | MUL, MLA                            | 1 + m                                    |
// | UMULL, UMLAL, SMULL, SMLAL          | 2 + m                                    |
// | LDR, LDRB, LDRH, LDRSB, LDRSH       | 1; 5 when it loads pc                    |
// | STR, STRB, STRH                     | 1                                        |
// | LDM, STM of n registers             | n, at least 2; LDM +4 when it loads pc   |
// | B, BL, BX                           | 3                                        |
// | SWP                                 | 2                                        |
// | SWI, coprocessor, undefined         | 3                                        |
//
// m is the multiplier's early termination on the Rs operand, 8 bits a cycle:
// 1 when Rs[31:8] are all 0, 2 when Rs[31:16] are, 3 when Rs[31:24] are,
// else 4; for MUL, MLA, SMULL and SMLAL all 1 terminates as well.
//
// Interlocks: a register loaded by LDR can be read from the second cycle
// after the load's first, a byte or halfword (LDRB, LDRH, LDRSB, LDRSH) from
// the third; LDM's registers arrive one a cycle, the first in the same cycle
// as an LDR's. An instruction that reads a register sooner (any operand,
// the data of a store and the accumulator of a multiply included) waits:
// 1 cycle right after a word load, 2 right after a byte load, 1 with a
// single-cycle instruction between. Results of every other instruction are
// forwarded and cost no wait.

#include <cstdint>

namespace arm9 {

// Whether the condition field of word holds for the flags of cpsr.
bool condition_passed(uint32_t word, uint32_t cpsr);

// The register whose value decides a multiply's early termination (Rs), or
// -1 when word is no multiply.
int multiplier_operand(uint32_t word);

// The clock of one core: feed it every executed instruction in order.
class cycle_clock {
 public:
  // Adds one executed instruction: its word, whether its condition passed,
  // and for a multiply the value of its Rs operand (else ignored).
  void add(uint32_t word, bool passed, uint32_t rs_value = 0);

  uint64_t cycles() const { return now_; }

 private:
  uint64_t now_ = 0;
  uint64_t ready_[16] = {};  // the cycle from which each register can be read
};

}  // namespace arm9
