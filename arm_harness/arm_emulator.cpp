#include "arm_emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr uint32_t page = 0x1000u;
constexpr uint32_t stack_fill = 0xdeadbeefu;

uint32_t round_down(uint32_t v) { return v & ~(page - 1u); }
uint64_t round_up(uint64_t v) { return (v + page - 1u) & ~uint64_t{page - 1u}; }

std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
  return text;
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

uint8_t* page_block(uint64_t bytes) {
  void* p = std::aligned_alloc(page, round_up(bytes));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, round_up(bytes));
  return static_cast<uint8_t*>(p);
}

uint32_t read_pc(uc_engine* uc) {
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  return pc;
}

// Every data access: the ARM925T has no unaligned loads or stores.
void on_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
               void* user) {
  auto* self = static_cast<arm_emulator*>(user);
  if (size > 1 && (address & static_cast<uint64_t>(size - 1)) != 0 && !self->fault_.hit) {
    self->fault_.hit = true;
    self->fault_.what = std::string("unaligned ") + (type == UC_MEM_WRITE ? "write" : "read") +
                        " of " + std::to_string(size) + " bytes at " + hex(address) +
                        ", pc " + hex(read_pc(uc));
    self->fault_.address = address;
    self->fault_.size = size;
    uc_emu_stop(uc);
  }
  if (auto* caches = self->caches_.get()) {
    if (type == UC_MEM_WRITE) {
      caches->data.write(static_cast<uint32_t>(address));
    } else {
      caches->data.read(static_cast<uint32_t>(address));
    }
  }
}

bool on_invalid(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                void* user) {
  auto* self = static_cast<arm_emulator*>(user);
  const char* kind = "invalid access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = "read of unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: kind = "write to unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: kind = "fetch from unmapped memory"; break;
    case UC_MEM_WRITE_PROT: kind = "write to read-only memory"; break;
    case UC_MEM_FETCH_PROT: kind = "fetch from non-code memory"; break;
    default: break;
  }
  if (!self->fault_.hit) {
    self->fault_.hit = true;
    self->fault_.what = std::string(kind) + " (" + std::to_string(size) + " bytes) at " +
                        hex(address) + ", pc " + hex(read_pc(uc));
    self->fault_.address = address;
    self->fault_.size = size;
  }
  return false;
}

bool on_bad_instruction(uc_engine* uc, void* user) {
  auto* self = static_cast<arm_emulator*>(user);
  if (!self->fault_.hit) {
    uint32_t pc = read_pc(uc);
    uint32_t word = 0;
    uc_mem_read(uc, pc, &word, 4);
    self->fault_.hit = true;
    self->fault_.what = "undefined instruction " + hex(word) + " at pc " + hex(pc);
    self->fault_.address = pc;
  }
  return false;
}

// Every block: counts its instructions and stops a call that runs too long
// (the emulator's own time limit would start a thread for every call).
void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* self = static_cast<arm_emulator*>(user);
  self->executed_ += size / 4u;  // ARM state: 4 bytes each
  if (self->observer_) self->observer_(static_cast<uint32_t>(address), size / 4u);
  if (self->executed_ > self->instruction_limit_ && !self->over_limit_) {
    self->over_limit_ = true;
    uc_emu_stop(uc);
  }
}

void on_instruction(uc_engine*, uint64_t, uint32_t, void* user) {
  ++static_cast<arm_emulator*>(user)->stepped_;
}

constexpr int core_registers[16] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// Every instruction, before it runs: its condition against the flags as they
// stand, the multiplier operand, and the instruction into the cycle clock.
void on_cycle(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* self = static_cast<arm_emulator*>(user);
  const uint32_t word = self->instruction_word(static_cast<uint32_t>(address));
  bool passed = true;
  if ((word >> 28) != 0xeu) {
    uint32_t cpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
    passed = arm9::condition_passed(word, cpsr);
  }
  uint32_t rs_value = 0;
  const int rs = arm9::multiplier_operand(word);
  if (rs >= 0) uc_reg_read(uc, core_registers[rs], &rs_value);
  if (auto* caches = self->caches_.get()) {
    caches->instructions.read(static_cast<uint32_t>(address));
    const uint32_t index = (static_cast<uint32_t>(address) - self->load_address()) / 4u;
    if (index < caches->ran.size()) caches->ran[index] = 1;
  }
  const uint64_t before = self->clock_.cycles();
  self->clock_.add(word, passed, rs_value);
  if (self->cycle_observer_) {
    self->cycle_observer_(static_cast<uint32_t>(address),
                          static_cast<uint32_t>(self->clock_.cycles() - before));
  }
}

}  // namespace

std::vector<uint8_t> read_binary_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

arm_emulator::arm_emulator(const std::vector<uint8_t>& image, uint32_t load_address,
                           uint32_t arena_size)
    : arena_size_(static_cast<uint32_t>(round_up(arena_size))),
      load_address_(load_address),
      image_(image) {
  if ((load_address & 3u) != 0) throw std::invalid_argument("load address not word aligned");
  if (image.empty()) throw std::invalid_argument("empty image");
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model ARM925T");

  // The arena from address 0, backed by memory the test can read directly.
  arena_ = page_block(arena_size_);
  check(uc_mem_map_ptr(uc_, 0, arena_size_, UC_PROT_READ | UC_PROT_WRITE, arena_),
        "map arena");
  output_ = page_block(output_size);
  check(uc_mem_map_ptr(uc_, output_address, output_size, UC_PROT_READ | UC_PROT_WRITE, output_),
        "map output");
  stack_ = page_block(stack_size);
  check(uc_mem_map_ptr(uc_, stack_top - stack_size, stack_size, UC_PROT_READ | UC_PROT_WRITE,
                       stack_),
        "map stack");

  // The image: readable and executable, never writable.
  uint32_t first = round_down(load_address);
  uint64_t last = round_up(uint64_t{load_address} + image.size());
  check(uc_mem_map(uc_, first, last - first, UC_PROT_READ | UC_PROT_WRITE | UC_PROT_EXEC),
        "map image");
  check(uc_mem_write(uc_, load_address, image.data(), image.size()), "load image");
  check(uc_mem_protect(uc_, first, last - first, UC_PROT_READ | UC_PROT_EXEC), "protect image");

  // The return trap: executable so that reaching it is not itself a fault.
  check(uc_mem_map(uc_, return_trap, page, UC_PROT_READ | UC_PROT_EXEC), "map trap");

  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(on_access), this, 1, 0),
        "access hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid), this,
                    1, 0),
        "invalid access hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID,
                    reinterpret_cast<void*>(on_bad_instruction), this, 1, 0),
        "invalid instruction hook");
  check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
        "block hook");
}

void arm_emulator::count_each_instruction() {
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), this, 1, 0),
        "instruction hook");
}

void arm_emulator::count_cycles(std::function<void(uint32_t, uint32_t)> observer) {
  cycle_observer_ = std::move(observer);
  if (cycle_hook_) return;
  cycle_hook_ = true;
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_cycle), this, 1, 0),
        "cycle hook");
}

void arm_emulator::count_cache_misses(bool cold, arm9::cache_geometry instructions,
                                      arm9::cache_geometry data) {
  caches_ = std::make_unique<cache_state>(cache_state{
      arm9::cache(instructions), arm9::cache(data), cold, std::vector<uint8_t>((image_.size() + 3) / 4)});
  if (!cycle_hook_) count_cycles();
}

// Code runs from the image only (the trap page holds zeros).
uint32_t arm_emulator::instruction_word(uint32_t address) const {
  const uint32_t offset = address - load_address_;
  if (address < load_address_ || offset + 4u > image_.size()) return 0;
  uint32_t word = 0;
  std::memcpy(&word, image_.data() + offset, 4);
  return word;
}

arm_emulator::~arm_emulator() {
  if (uc_ != nullptr) uc_close(uc_);
  std::free(arena_);
  std::free(output_);
  std::free(stack_);
}

arm_call_result arm_emulator::call(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  arm_call_result result;
  for (uint32_t i = 0; i < stack_size; i += 4) std::memcpy(stack_ + i, &stack_fill, 4);

  uint32_t sp = stack_top;
  uint32_t lr = return_trap;
  uint32_t pc = load_address_;
  uint32_t cpsr = 0x13;  // supervisor mode, ARM state, interrupts as reset leaves them
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc_, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc_, UC_ARM_REG_R1, &r1);
  uc_reg_write(uc_, UC_ARM_REG_R2, &r2);
  uc_reg_write(uc_, UC_ARM_REG_R3, &r3);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  // Registers the callee must preserve: seeded so a clobber would show.
  const int saved[] = {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,
                       UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11};
  for (int i = 0; i < 8; ++i) {
    uint32_t v = 0x5a5a0000u + static_cast<uint32_t>(i);
    uc_reg_write(uc_, saved[i], &v);
  }

  fault_ = fault_record{};
  uint64_t instruction_misses = 0, data_misses = 0, write_backs = 0;
  if (caches_) {
    if (caches_->cold) {
      caches_->instructions.clear();
      caches_->data.clear();
    }
    std::fill(caches_->ran.begin(), caches_->ran.end(), 0);
    instruction_misses = caches_->instructions.misses();
    data_misses = caches_->data.misses();
    write_backs = caches_->data.write_backs();
  }
  const uint64_t cycles_before = clock_.cycles();
  executed_ = 0;
  stepped_ = 0;
  over_limit_ = false;
  uc_err err = uc_emu_start(uc_, pc, return_trap, 0, 0);
  result.instructions = executed_;
  result.stepped = stepped_;
  result.cycles = clock_.cycles() - cycles_before;
  if (caches_) {
    result.instruction_misses = caches_->instructions.misses() - instruction_misses;
    result.data_misses = caches_->data.misses() - data_misses;
    result.write_backs = caches_->data.write_backs() - write_backs;
    const uint32_t line_words = caches_->instructions.geometry().line_bytes / 4u;
    uint32_t last_line = UINT32_MAX;
    for (uint32_t i = 0; i < caches_->ran.size(); ++i) {
      if (caches_->ran[i] == 0) continue;
      result.code_bytes += 4;
      // The image's lines as the cache sees them, from its load address.
      const uint32_t line = (load_address_ + 4u * i) / (4u * line_words);
      if (line != last_line) ++result.code_lines;
      last_line = line;
    }
  }

  uint32_t end_pc = read_pc(uc_);
  if (fault_.hit) {
    result.fault = fault_.what;
  } else if (err != UC_ERR_OK) {
    result.fault = std::string("emulation stopped: ") + uc_strerror(err) + ", pc " + hex(end_pc);
  } else if (over_limit_ || end_pc != return_trap) {
    result.fault = "did not return within " + std::to_string(instruction_limit_) +
                   " instructions, pc " + hex(end_pc);
  } else {
    uint32_t end_sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &end_sp);
    if (end_sp != stack_top) {
      result.fault = "stack pointer not restored: " + hex(end_sp);
    }
    for (int i = 0; i < 8 && result.fault.empty(); ++i) {
      uint32_t v = 0;
      uc_reg_read(uc_, saved[i], &v);
      if (v != 0x5a5a0000u + static_cast<uint32_t>(i)) {
        result.fault = "callee-saved register r" + std::to_string(4 + i) + " clobbered";
      }
    }
    result.ok = result.fault.empty();
  }
  uint32_t value = 0;
  uc_reg_read(uc_, UC_ARM_REG_R0, &value);
  result.r0 = static_cast<int32_t>(value);

  // Deepest word that no longer holds the fill pattern.
  uint32_t lowest = stack_size;
  for (uint32_t i = 0; i < stack_size; i += 4) {
    uint32_t w;
    std::memcpy(&w, stack_ + i, 4);
    if (w != stack_fill) {
      lowest = i;
      break;
    }
  }
  result.stack_used = stack_size - lowest;
  return result;
}

arm_call_result arm_emulator::main_callback(uint32_t state_address, uint32_t stream,
                                            uint32_t frame_count) {
  return call(state_address, stream, output_address, frame_count);
}
