// libopenmpt as the tracker's oracle for sound levels: a song rendered
// through it, its level over windows of time. The tests compare how a
// channel's level moves after a mended cell with how the tracker's does.
// Without libopenmpt at build time it gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace test_support {

// The song's RMS level in dB (full scale 0) over each window of
// window_seconds from its start, up to seconds; none without libopenmpt.
std::optional<std::vector<double>> openmpt_levels(std::span<const std::uint8_t> bytes, double window_seconds,
                                                  double seconds);

// The RMS level in dB of 16-bit values (interleaved or not).
double level_db(std::span<const std::int16_t> values);

}  // namespace test_support
