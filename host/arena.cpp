#include "arena.h"

#include <algorithm>

namespace {
// Allocation starts here, so that address 0 is never handed out.
constexpr uint32_t first_address = 16;
}  // namespace

arena::arena(uint32_t capacity)
    : memory_(capacity), scratch_(scratch_minimum), top_(std::min(first_address, capacity)) {}

uint32_t arena::allocate(uint32_t bytes, uint32_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1u)) != 0) return 0;
  const uint64_t start = (static_cast<uint64_t>(top_) + alignment - 1u) & ~static_cast<uint64_t>(alignment - 1u);
  const uint64_t stop = start + bytes;
  if (stop > memory_.size()) return 0;
  std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(start),
            memory_.begin() + static_cast<std::ptrdiff_t>(stop), uint8_t{0});
  top_ = static_cast<uint32_t>(stop);
  return static_cast<uint32_t>(start);
}

address_space arena::space() {
  return address_space{memory_.data(), capacity(), scratch_.data(),
                       static_cast<uint32_t>(scratch_.size())};
}
