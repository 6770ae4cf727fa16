#pragma once
// The caches of the ARM925T as the cycle estimate counts them: a 16 KB
// instruction cache and an 8 KB data cache. What the figures assume where
// the core's manual is not at hand (the defaults below; the bench prints
// them beside every figure):
// - lines of 32 bytes, 2 ways, a line to replace chosen least recently used;
// - the instruction cache filled by every executed instruction's fetch (one
//   whose condition fails included);
// - the data cache write-back and read-allocate: a load that misses fills
//   its line; a store that hits marks its line dirty, one that misses goes
//   to the write buffer and fills nothing; a dirty line written back when
//   it is replaced;
// - a miss and a write-back each cost the same number of core cycles, 30 by
//   default, which the bench varies (half and twice), so the counts are kept
//   apart from the core's own cycles;
// - every call starts with both caches empty (cold): between two calls the
//   host and the system run and are taken to have replaced every line. The
//   bench shows the warm case (caches kept from the call before) beside it.

#include <cstdint>
#include <vector>

namespace arm9 {

struct cache_geometry {
  uint32_t bytes = 0;
  uint32_t line_bytes = 32;
  uint32_t ways = 2;
};

constexpr cache_geometry arm925_instruction_cache{16 * 1024, 32, 2};
constexpr cache_geometry arm925_data_cache{8 * 1024, 32, 2};
constexpr uint32_t assumed_miss_cycles = 30;

// One set-associative cache with least-recently-used replacement.
class cache {
 public:
  explicit cache(cache_geometry geometry);

  // A read of address: true on a hit; a miss fills the line (write-back
  // counted when the line it replaces is dirty).
  bool read(uint32_t address);
  // A write: a hit marks the line dirty; a miss fills nothing.
  bool write(uint32_t address);
  // Every line empty (dirty ones are dropped, not counted: the host's work
  // between calls writes them back).
  void clear();

  const cache_geometry& geometry() const { return geometry_; }
  uint64_t misses() const { return misses_; }
  uint64_t write_backs() const { return write_backs_; }

 private:
  struct line {
    uint32_t tag = 0;
    uint64_t used = 0;  // the access count at its last use: 0 empty
    bool dirty = false;
  };
  line* find(uint32_t address, uint32_t& set_first, uint32_t& tag);

  cache_geometry geometry_;
  uint32_t sets_;
  uint32_t line_shift_;
  uint64_t clock_ = 0;
  std::vector<line> lines_;  // sets_ x ways, one set after the other
  uint64_t misses_ = 0;
  uint64_t write_backs_ = 0;
};

}  // namespace arm9
