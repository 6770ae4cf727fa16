#pragma once
// The desktop host's memory: one block whose offsets are the engine's 32-bit
// addresses. Address 0 is never handed out. Beside it lies the scratch block
// where wild addresses land.

#include <cstdint>
#include <vector>

#include "address_space.h"

class arena {
 public:
  // capacity: bytes of addressable memory (address 0 included).
  explicit arena(uint32_t capacity);

  // Zeroed bytes at an address that is a multiple of alignment (a power of
  // two). 0 (never handed out) when the arena is full or alignment is no
  // power of two: the page's build has no exceptions.
  uint32_t allocate(uint32_t bytes, uint32_t alignment = 4);

  uint8_t* at(uint32_t address) { return memory_.data() + address; }
  const uint8_t* at(uint32_t address) const { return memory_.data() + address; }
  template <class T> T* as(uint32_t address) { return reinterpret_cast<T*>(at(address)); }

  uint32_t used() const { return top_; }     // bytes handed out, from address 0
  uint32_t capacity() const { return static_cast<uint32_t>(memory_.size()); }
  address_space space();

 private:
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> scratch_;
  uint32_t top_;
};
