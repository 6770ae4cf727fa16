/*
 * Sorts a stream of addresses into hits and misses, keeping tags, dirty flags and last-use stamps
 * but no data. read and write both advance clock_ and search one set through find, yet only read
 * fills lines. The counters run on for the life of the object.
 */
#include "arm925_caches.h"

#include <stdexcept>

namespace arm9 {

cache::cache(cache_geometry geometry) : geometry_(geometry) {
  const uint32_t bytes = geometry.line_bytes;
  if (bytes == 0 || (bytes & (bytes - 1)) != 0 || geometry.ways == 0 ||
      geometry.bytes % (bytes * geometry.ways) != 0) {
    throw std::invalid_argument("cache geometry: lines a power of two, whole sets");
  }
  sets_ = geometry.bytes / (bytes * geometry.ways);
  line_shift_ = static_cast<uint32_t>(__builtin_ctz(bytes));
  lines_.assign(static_cast<size_t>(sets_) * geometry.ways, line{});
}

cache::line* cache::find(uint32_t address, uint32_t& set_first, uint32_t& tag) {
  // With 8 KB, 32-byte lines and 2 ways there are 128 sets: address 0x1020 is line number 129, so
  // set 1, tag 1.
  const uint32_t number = address >> line_shift_;
  set_first = (number % sets_) * geometry_.ways;
  tag = number / sets_;
  for (uint32_t w = 0; w < geometry_.ways; ++w) {
    line& l = lines_[set_first + w];
    // An empty line also has tag 0, so used must be tested too.
    if (l.used != 0 && l.tag == tag) return &l;
  }
  return nullptr;
}

bool cache::read(uint32_t address) {
  uint32_t first, tag;
  ++clock_;
  if (line* hit = find(address, first, tag)) {
    hit->used = clock_;
    return true;
  }
  ++misses_;
  // Empty lines hold stamp 0, below any real one, so they are taken first.
  line* victim = &lines_[first];
  for (uint32_t w = 1; w < geometry_.ways; ++w) {
    line& l = lines_[first + w];
    if (l.used < victim->used) victim = &l;
  }
  if (victim->used != 0 && victim->dirty) ++write_backs_;
  *victim = line{tag, clock_, false};
  return false;
}

bool cache::write(uint32_t address) {
  uint32_t first, tag;
  ++clock_;
  line* hit = find(address, first, tag);
  if (hit == nullptr) return false;
  hit->used = clock_;
  hit->dirty = true;
  return true;
}

void cache::clear() {
  for (line& l : lines_) l = line{};
  // Restarting at 0 is possible because every stamp was just zeroed.
  clock_ = 0;
}

}  // namespace arm9
