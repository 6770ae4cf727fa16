#pragma once
// One song played twice in lockstep: by the desktop engine in the host's
// arena, and by the ARM image in emulators that map a copy of that arena at
// the same addresses (one emulator per load address). After every call the
// output buffers and the whole arena must be equal byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arena.h"
#include "arm_emulator.h"

// Names the arena's regions in reports: the first byte that differs is
// given as region + offset.
struct named_region {
  std::string name;
  uint32_t address;
  uint32_t size;
};

class twin_run {
 public:
  // The arena must hold everything the song needs before this is made:
  // the emulators map [0, memory.used()).
  twin_run(arena& memory, uint32_t state_address, const std::vector<uint8_t>& image,
           const std::vector<uint32_t>& load_addresses, std::vector<named_region> regions);

  // One call of main_callback on every side, with the buffer holding fresh
  // pseudo-random values before it (the capture input, and what the paths
  // that render nothing must leave alone).
  ::testing::AssertionResult call(uint32_t frame_count, uint32_t stream = 0);

  arena& memory() { return memory_; }
  const std::vector<int16_t>& last_output() const { return native_out_; }
  uint64_t calls() const { return calls_; }
  uint64_t last_instructions(size_t emulator = 0) const { return last_instructions_.at(emulator); }
  uint32_t deepest_stack() const { return deepest_stack_; }

 private:
  std::string where(uint32_t address) const;

  arena& memory_;
  uint32_t state_;
  std::vector<std::unique_ptr<arm_emulator>> emulators_;
  std::vector<named_region> regions_;
  std::vector<int16_t> native_out_;
  std::vector<uint64_t> last_instructions_;
  uint32_t deepest_stack_ = 0;
  uint32_t seed_ = 12345;
  uint64_t calls_ = 0;
};

// The image under test, read once.
const std::vector<uint8_t>& arm_mod_image();
