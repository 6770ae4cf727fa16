#pragma once
// Runs the arm_mod code image in an emulated ARM925T (ARMv4T) and calls its
// entry the way the handheld's sound service does: r0..r3 carry the four
// arguments, sp a stack, lr a return address that stops the emulation.
//
// Guest memory:
//   0 .. arena size        the host arena, byte for byte (arena offset ==
//                          guest address), so every address the host laid
//                          out means the same thing in the guest
//   output_address         the caller's output buffer (up to 65536 frames)
//   load address           the image, at any 4-byte-aligned address
//   stack_top - stack_size the stack, filled with a pattern before each call
//   return_trap            the return address; reaching it ends the call
//
// Any access outside these, any misaligned access (the ARM925T does not
// perform them) and any instruction the core does not have is a fault,
// reported with the guest address and the program counter.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "arm925_caches.h"
#include "arm9_cycles.h"

struct uc_struct;

struct arm_call_result {
  bool ok = false;            // returned to the trap with no fault
  int32_t r0 = 0;             // the routine's result
  uint64_t instructions = 0;  // executed in this call
  uint64_t stepped = 0;       // the same, one by one (with count_each_instruction)
  uint64_t cycles = 0;        // estimated core cycles (with count_cycles)
  uint32_t stack_used = 0;    // deepest stack use in this call, bytes
  // With count_cache_misses: the misses of this call, and the code it ran.
  uint64_t instruction_misses = 0;  // instruction cache lines filled
  uint64_t data_misses = 0;         // data cache lines filled by loads
  uint64_t write_backs = 0;         // dirty data lines written back
  uint32_t code_bytes = 0;          // distinct instruction bytes run
  uint32_t code_lines = 0;          // distinct instruction cache lines they lie in
  std::string fault;          // what went wrong, with address and pc
};

class arm_emulator {
 public:
  static constexpr uint32_t output_address = 0x60000000u;
  static constexpr uint32_t output_size = 65536u * 4u;
  static constexpr uint32_t stack_top = 0x7ff00000u;
  static constexpr uint32_t stack_size = 0x10000u;
  static constexpr uint32_t return_trap = 0x7fff0000u;

  // image: the flat binary; load_address: where it runs (4-byte aligned);
  // arena_size: bytes mapped from guest address 0 (rounded up to whole
  // 4 KiB pages: arena_size() is the mapped size).
  arm_emulator(const std::vector<uint8_t>& image, uint32_t load_address, uint32_t arena_size);
  ~arm_emulator();
  arm_emulator(const arm_emulator&) = delete;
  arm_emulator& operator=(const arm_emulator&) = delete;

  // The guest's view of the arena; tests copy the host's arena in and
  // compare it after calls.
  uint8_t* arena() { return arena_; }
  uint32_t arena_size() const { return arena_size_; }
  uint8_t* output() { return output_; }

  // Calls the image's first routine with four arguments.
  arm_call_result call(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);

  // Calls main_callback(state, stream, output buffer, frame_count); the
  // output buffer is output() at output_address.
  arm_call_result main_callback(uint32_t state_address, uint32_t stream, uint32_t frame_count);

  // Called with the address and instruction count of every block run
  // (for profiles); empty: none.
  void observe_blocks(std::function<void(uint32_t address, uint32_t instructions)> observer) {
    observer_ = std::move(observer);
  }

  // Also counts instructions one at a time (slow), to check the block count.
  void count_each_instruction();

  // Also estimates the cycles of the core by the rules of arm9_cycles.h,
  // one instruction at a time (slow). observer, when set, is called with the
  // address and the cycles of every instruction (for profiles).
  void count_cycles(std::function<void(uint32_t address, uint32_t cycles)> observer = {});

  // Also counts, with the cycles (count_cycles is called when it was not),
  // the misses of the ARM925T's caches (arm925_caches.h) and the code each
  // call runs; cold: both caches emptied at the start of every call.
  void count_cache_misses(bool cold = true,
                          arm9::cache_geometry instructions = arm9::arm925_instruction_cache,
                          arm9::cache_geometry data = arm9::arm925_data_cache);

  // Most instructions one call may run before it counts as hung.
  void set_instruction_limit(uint64_t instructions) { instruction_limit_ = instructions; }

  uint32_t load_address() const { return load_address_; }

  // Fault bookkeeping, filled by the hooks.
  struct fault_record {
    bool hit = false;
    std::string what;
    uint64_t address = 0;
    int size = 0;
  };

 private:
  uc_struct* uc_ = nullptr;
  uint8_t* arena_ = nullptr;
  uint8_t* output_ = nullptr;
  uint8_t* stack_ = nullptr;
  uint32_t arena_size_ = 0;
  uint32_t load_address_ = 0;
  std::vector<uint8_t> image_;

 public:
  // Used by the hook callbacks.
  fault_record fault_;
  uint64_t executed_ = 0;
  uint64_t stepped_ = 0;
  uint64_t instruction_limit_ = 2000000000u;
  bool over_limit_ = false;
  std::function<void(uint32_t, uint32_t)> observer_;
  arm9::cycle_clock clock_;
  std::function<void(uint32_t, uint32_t)> cycle_observer_;
  bool cycle_hook_ = false;
  // With count_cache_misses: the caches, and which instruction words of the
  // image this call ran.
  struct cache_state {
    arm9::cache instructions;
    arm9::cache data;
    bool cold;
    std::vector<uint8_t> ran;  // one a word of the image
  };
  std::unique_ptr<cache_state> caches_;
  uint32_t instruction_word(uint32_t address) const;
};

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_binary_file(const std::string& path);
