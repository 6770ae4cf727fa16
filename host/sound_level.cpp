#include "sound_level.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "output_stage.h"

int32_t output_limit() { return clamp_sample(INT32_MAX); }

std::optional<double> sound_level::peak_dbfs() const {
  if (peak() == 0) return std::nullopt;
  return 20.0 * std::log10(static_cast<double>(peak()) / 32768.0);
}

void add_frames(sound_level& level, const int16_t* frames, uint32_t count) {
  const int32_t limit = output_limit();
  for (uint32_t i = 0; i < 2 * count; ++i) {
    const int32_t v = frames[i];
    level.highest = std::max(level.highest, v);
    level.lowest = std::min(level.lowest, v);
    if (v >= limit || v <= -limit) {
      if (!level.first_clipped_frame) level.first_clipped_frame = level.frames + i / 2;
      ++level.clipped;
    }
  }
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
