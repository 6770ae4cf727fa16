#include "openmpt_level.h"

#include <cmath>

#if MODTRACKER_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

namespace test_support {

double level_db(std::span<const std::int16_t> values) {
  double sum = 0;
  for (std::int16_t v : values) sum += static_cast<double>(v) * v;
  const double rms = values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size())) / 32768.0;
  return rms > 0 ? 20 * std::log10(rms) : -200;
}

#if MODTRACKER_HAVE_OPENMPT

std::optional<std::vector<double>> openmpt_levels(std::span<const std::uint8_t> bytes, double window_seconds,
                                                  double seconds) {
  constexpr std::int32_t rate = 44100;
  try {
    openmpt::module song(bytes.data(), bytes.size());
    song.set_repeat_count(-1);
    const auto window = static_cast<std::size_t>(window_seconds * rate);
    std::vector<std::int16_t> left(window), right(window), both;
    std::vector<double> levels;
    for (double at = 0; at + window_seconds <= seconds + 1e-9; at += window_seconds) {
      const std::size_t got = song.read(rate, window, left.data(), right.data());
      both.assign(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(got));
      both.insert(both.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(got));
      levels.push_back(level_db(both));
      if (got < window) break;
    }
    return levels;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

#else

std::optional<std::vector<double>> openmpt_levels(std::span<const std::uint8_t>, double, double) {
  return std::nullopt;
}

#endif

}  // namespace test_support
