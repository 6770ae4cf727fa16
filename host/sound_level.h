#pragma once
// The level of a render: its peak, the output values held at the engine's
// output limit, where the first of them falls, and the master volume at
// which none would be.

#include <cstdint>
#include <optional>

// The bound every output value passes through (the engine's clamp).
int32_t output_limit();

struct sound_level {
  uint64_t frames = 0;   // stereo frames seen
  int32_t highest = 0;   // largest value
  int32_t lowest = 0;    // smallest value
  uint64_t clipped = 0;  // values at +limit or -limit
  std::optional<uint64_t> first_clipped_frame;

  int32_t peak() const { return highest > -lowest ? highest : -lowest; }
  // 20 log10(peak / 32768); none for silence.
  std::optional<double> peak_dbfs() const;
};

// Takes count interleaved stereo frames into level.
void add_frames(sound_level& level, const int16_t* frames, uint32_t count);

// The engine's output is clamp((master volume x v) >> 8) for a value v that
// does not depend on the volume. From the same render at master volume 1,
// whose values are v >> 8, this is the highest master volume (0..65535) at
// which no value reaches the limit.
uint32_t volume_without_clipping(const sound_level& at_volume_one);
