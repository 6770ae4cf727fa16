#include "arm9_cycles.h"

namespace arm9 {
namespace {

constexpr uint32_t pc = 15;

uint32_t bits(uint32_t word, int high, int low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1u);
}

uint16_t reg(uint32_t r) { return static_cast<uint16_t>(1u << r); }

// What one instruction costs and touches, read from its encoding.
struct timing {
  uint32_t cycles = 1;      // when the condition passes, before any wait
  uint16_t reads = 0;       // registers it reads
  uint16_t writes = 0;      // registers it writes with a forwarded result
  uint16_t loads = 0;       // registers it loads from memory
  uint32_t load_ready = 2;  // cycles after its start from which a loaded register can be read
  bool one_a_cycle = false; // LDM: the loaded registers arrive one a cycle
  int multiplier = -1;      // Rs of a multiply
  bool signed_terminates = false;
};

// Multiplier cycles m by the value of Rs (8 bits a cycle).
uint32_t multiplier_cycles(uint32_t rs, bool all_ones_too) {
  uint32_t m = 1;
  for (uint32_t mask = 0xffffff00u; m < 4; mask <<= 8, ++m) {
    const uint32_t top = rs & mask;
    if (top == 0 || (all_ones_too && top == mask)) break;
  }
  return m;
}

bool is_multiply(uint32_t w) { return (w & 0x0fc000f0u) == 0x00000090u; }
bool is_long_multiply(uint32_t w) { return (w & 0x0f8000f0u) == 0x00800090u; }
bool is_swap(uint32_t w) { return (w & 0x0fb00ff0u) == 0x01000090u; }
bool is_branch_exchange(uint32_t w) { return (w & 0x0ffffff0u) == 0x012fff10u; }
bool is_halfword_transfer(uint32_t w) {
  return (w & 0x0e000090u) == 0x00000090u && (w & 0x60u) != 0;
}

timing decode(uint32_t w) {
  timing t;
  const uint32_t rn = bits(w, 19, 16), rd = bits(w, 15, 12), rs = bits(w, 11, 8), rm = bits(w, 3, 0);
  if (is_multiply(w)) {
    // MUL, MLA: Rd is bits 19:16, the accumulator bits 15:12.
    t.cycles = 1;
    t.reads = reg(rm) | reg(rs) | (bits(w, 21, 21) ? reg(rd) : 0);
    t.writes = reg(rn);
    t.multiplier = static_cast<int>(rs);
    t.signed_terminates = true;
  } else if (is_long_multiply(w)) {
    t.cycles = 2;
    t.reads = reg(rm) | reg(rs) | (bits(w, 21, 21) ? reg(rn) | reg(rd) : 0);
    t.writes = reg(rn) | reg(rd);
    t.multiplier = static_cast<int>(rs);
    t.signed_terminates = bits(w, 22, 22) != 0;
  } else if (is_swap(w)) {
    t.cycles = 2;
    t.reads = reg(rn) | reg(rm);
    t.loads = reg(rd);
    t.load_ready = bits(w, 22, 22) ? 3 : 2;
  } else if (is_branch_exchange(w)) {
    t.cycles = 3;
    t.reads = reg(rm);
  } else if (is_halfword_transfer(w)) {
    const bool load = bits(w, 20, 20) != 0;
    t.reads = reg(rn) | (bits(w, 22, 22) ? 0 : reg(rm)) | (load ? 0 : reg(rd));
    if (load) {
      t.loads = reg(rd);
      t.load_ready = 3;
      if (rd == pc) t.cycles = 5;
    }
    if (!bits(w, 24, 24) || bits(w, 21, 21)) t.writes = reg(rn);
  } else if (bits(w, 27, 26) == 0) {
    // Data processing, and MRS/MSR in the compare opcodes without S.
    const uint32_t opcode = bits(w, 24, 21);
    const bool immediate = bits(w, 25, 25) != 0;
    const bool compare = opcode >= 8 && opcode <= 11;
    if (compare && !bits(w, 20, 20)) {
      t.reads = immediate || bits(w, 21, 21) == 0 ? 0 : reg(rm);  // MSR register form
      if (!bits(w, 21, 21)) t.writes = reg(rd);                    // MRS
      return t;
    }
    if (opcode != 13 && opcode != 15) t.reads |= reg(rn);  // all but MOV and MVN
    if (!immediate) {
      t.reads |= reg(rm);
      if (bits(w, 4, 4)) {
        t.reads |= reg(rs);
        t.cycles += 1;
      }
    }
    if (!compare) {
      t.writes = reg(rd);
      if (rd == pc) t.cycles += 2;
    }
  } else if (bits(w, 27, 26) == 1) {
    // LDR, LDRB, STR, STRB.
    const bool load = bits(w, 20, 20) != 0;
    t.reads = reg(rn) | (bits(w, 25, 25) ? reg(rm) : 0) | (load ? 0 : reg(rd));
    if (load) {
      t.loads = reg(rd);
      t.load_ready = bits(w, 22, 22) ? 3 : 2;
      if (rd == pc) t.cycles = 5;
    }
    if (!bits(w, 24, 24) || bits(w, 21, 21)) t.writes = reg(rn);
  } else if (bits(w, 27, 25) == 4) {
    // LDM, STM.
    const uint16_t list = static_cast<uint16_t>(bits(w, 15, 0));
    const uint32_t n = static_cast<uint32_t>(__builtin_popcount(list));
    t.cycles = n < 2 ? 2 : n;
    t.reads = reg(rn);
    if (bits(w, 20, 20)) {
      t.loads = list;
      t.one_a_cycle = true;
      if ((list & reg(pc)) != 0) t.cycles += 4;
    } else {
      t.reads |= list;
    }
    if (bits(w, 21, 21)) t.writes = reg(rn);
  } else if (bits(w, 27, 25) == 5) {
    t.cycles = 3;  // B, BL
    if (bits(w, 24, 24)) t.writes = reg(14);
  } else {
    t.cycles = 3;  // SWI, coprocessor
  }
  return t;
}

}  // namespace

bool condition_passed(uint32_t word, uint32_t cpsr) {
  const bool n = (cpsr >> 31) & 1, z = (cpsr >> 30) & 1, c = (cpsr >> 29) & 1, v = (cpsr >> 28) & 1;
  switch (word >> 28) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xa: return n == v;
    case 0xb: return n != v;
    case 0xc: return !z && n == v;
    case 0xd: return z || n != v;
    default: return true;
  }
}

int multiplier_operand(uint32_t word) {
  return is_multiply(word) || is_long_multiply(word) ? static_cast<int>(bits(word, 11, 8)) : -1;
}

void cycle_clock::add(uint32_t word, bool passed, uint32_t rs_value) {
  const timing t = decode(word);
  // Interlocks are found as the instruction is decoded, before its
  // condition is known.
  uint64_t start = now_;
  for (uint32_t r = 0; r < 16; ++r) {
    if ((t.reads & reg(r)) != 0 && ready_[r] > start) start = ready_[r];
  }
  if (!passed) {
    now_ = start + 1;
    return;
  }
  uint32_t cycles = t.cycles;
  if (t.multiplier >= 0) cycles += multiplier_cycles(rs_value, t.signed_terminates);
  uint64_t arrives = start + t.load_ready;
  for (uint32_t r = 0; r < 16; ++r) {
    if ((t.writes & reg(r)) != 0) ready_[r] = 0;
    if ((t.loads & reg(r)) != 0) {
      ready_[r] = arrives;
      if (t.one_a_cycle) ++arrives;
    }
  }
  now_ = start + cycles;
}

}  // namespace arm9
