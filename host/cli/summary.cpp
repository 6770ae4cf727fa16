#include "summary.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "output_stage.h"

namespace modhost {
namespace {

// The largest magnitude the output stage lets through; a value there was
// (in all likelihood) cut.
const int32_t output_limit = clamp_sample(INT32_MAX);

}  // namespace

void level_meter::add(const int16_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto magnitude = static_cast<uint32_t>(std::abs(static_cast<int32_t>(values[i])));
    if (magnitude > peak_) peak_ = magnitude;
    if (magnitude >= static_cast<uint32_t>(output_limit)) ++clipped_;
  }
}

std::string duration_text(double seconds) {
  char text[64];
  int minutes = static_cast<int>(seconds / 60);
  std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - minutes * 60.0);
  return text;
}

std::string summary_line(const std::string& output, uint64_t frames, uint32_t rate,
                         const level_meter& levels) {
  char level[32];
  if (levels.peak() == 0) {
    std::snprintf(level, sizeof level, "-inf");
  } else {
    std::snprintf(level, sizeof level, "%.1f", 20.0 * std::log10(levels.peak() / 32768.0));
  }
  return output + "  " + duration_text(static_cast<double>(frames) / rate) + "  peak " + level +
         " dBFS  " + std::to_string(levels.clipped()) + " clipped";
}

}  // namespace modhost
