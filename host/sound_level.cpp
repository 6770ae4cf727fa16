#include "sound_level.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "output_stage.h"
#include "wide_lanes.h"

int32_t output_limit() { return clamp_sample(INT32_MAX); }

std::optional<double> sound_level::peak_dbfs() const {
  if (peak() == 0) return std::nullopt;
  return 20.0 * std::log10(static_cast<double>(peak()) / 32768.0);
}

WIDE_LANES void add_frames(sound_level& level, const int16_t* frames, uint32_t count) {
  // In locals and in blocks of fixed length, which the compiler widens into
  // vector instructions: it runs over every value a render writes. A block
  // works on the 16-bit values as they are (the widest lanes every x86-64
  // has for them: maximum, minimum and compare of 16 bits), counting at
  // most 256 values at the limit. Only a block that holds a value at the
  // limit is searched for the first one.
  const int32_t limit = output_limit();
  const auto limit16 = static_cast<int16_t>(limit);
  const size_t values = 2 * size_t{count};
  auto at_limit = [limit](int32_t v) { return v >= limit || v <= -limit; };
  auto note_first = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && !level.first_clipped_frame; ++k) {
      if (at_limit(frames[k])) level.first_clipped_frame = level.frames + k / 2;
    }
  };
  constexpr size_t block = 256;
  int32_t highest = level.highest;
  int32_t lowest = level.lowest;
  uint64_t clipped = level.clipped;
  size_t i = 0;
  for (; i + block <= values; i += block) {
    int16_t block_highest = 0;
    int16_t block_lowest = 0;
    uint16_t block_clipped = 0;
    for (size_t k = i; k < i + block; ++k) {
      const int16_t v = frames[k];
      block_highest = v > block_highest ? v : block_highest;
      block_lowest = v < block_lowest ? v : block_lowest;
      block_clipped = static_cast<uint16_t>(block_clipped + (v >= limit16 || v <= -limit16 ? 1u : 0u));
    }
    highest = std::max<int32_t>(highest, block_highest);
    lowest = std::min<int32_t>(lowest, block_lowest);
    clipped += block_clipped;
    if (block_clipped != 0 && !level.first_clipped_frame) note_first(i, i + block);
  }
  for (size_t k = i; k < values; ++k) {
    const int32_t v = frames[k];
    highest = std::max(highest, v);
    lowest = std::min(lowest, v);
    if (at_limit(v)) {
      ++clipped;
      note_first(k, k + 1);
    }
  }
  level.highest = highest;
  level.lowest = lowest;
  level.clipped = clipped;
  level.frames += count;
}

uint32_t volume_without_clipping(const sound_level& at_volume_one) {
  // At volume 1 a value o stands for some v in o x 256 .. o x 256 + 255.
  // Volume m keeps v off the limit while (m x v) >> 8 lies strictly between
  // -limit and +limit: m x v < limit x 256 and m x v >= -(limit - 1) x 256.
  const int64_t limit = output_limit();
  if (at_volume_one.clipped > 0) return 0;  // beyond what volume 1 can measure
  int64_t best = 65535;
  const int64_t most = (int64_t{at_volume_one.highest} + 1) * 256 - 1;
  if (most > 0) best = std::min(best, (limit * 256 - 1) / most);
  const int64_t least = int64_t{at_volume_one.lowest} * 256;
  if (least < 0) best = std::min(best, (limit - 1) * 256 / -least);
  return static_cast<uint32_t>(best);
}
