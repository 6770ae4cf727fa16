#pragma once
// The engine's 32-bit address space.
//
// Every pointer held in a shared block is a 32-bit address. On the handheld
// (ARM_MOD_FLAT) an address is the real pointer. On a desktop it is an offset
// into the host's arena; a wild address (0, past the arena, misaligned) never
// reaches host memory: it resolves to the host's scratch block, which absorbs
// writes and reads back whatever was last put there.

#include <stdint.h>

#if defined(ARM_MOD_FLAT)

struct address_space {};

inline uint8_t* resolve(const address_space&, uint32_t address, uint32_t /*length*/,
                        uint32_t /*alignment*/ = 1) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

#else

struct address_space {
  uint8_t* base;         // arena byte 0 is address 0 (never handed out)
  uint32_t size;         // arena bytes
  uint8_t* scratch;      // where wild addresses land; 16-byte aligned
  uint32_t scratch_size; // at least scratch_minimum bytes
};

// The largest span the engine resolves at once: one sample's data (65535
// bytes) plus the byte that interpolation reads beyond the end.
constexpr uint32_t scratch_minimum = 65536 + 64;

// Returns the host pointer for [address, address + length), or the scratch
// block when that range is not inside the arena or not aligned.
inline uint8_t* resolve(const address_space& space, uint32_t address, uint32_t length,
                        uint32_t alignment = 1) {
  if (address != 0 && address <= space.size && length <= space.size - address &&
      (address & (alignment - 1u)) == 0u) {
    return space.base + address;
  }
  return length <= space.scratch_size ? space.scratch : nullptr;
}

#endif
