#include "summary.h"

#include <cstdio>

#include "song_check.h"

namespace modhost {

std::string summary_line(const std::string& output, uint64_t frames, uint32_t rate,
                         const sound_level& levels) {
  char level[32];
  if (const auto db = levels.peak_dbfs()) {
    std::snprintf(level, sizeof level, "%.1f", *db);
  } else {
    std::snprintf(level, sizeof level, "-inf");
  }
  return output + "  " + minutes_text(static_cast<double>(frames) / rate) + "  peak " + level +
         " dBFS  " + std::to_string(levels.clipped) + " clipped";
}

}  // namespace modhost
