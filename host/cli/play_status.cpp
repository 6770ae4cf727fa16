#include "play_status.h"

#include <algorithm>
#include <cstdio>

namespace modhost {
namespace {

std::string clock_text(uint64_t frames, uint32_t rate) {
  uint64_t seconds = rate ? frames / rate : 0;
  seconds = std::min<uint64_t>(seconds, 99 * 60 + 59);
  char text[8];
  std::snprintf(text, sizeof text, "%2u:%02u", static_cast<unsigned>(seconds / 60),
                static_cast<unsigned>(seconds % 60));
  return text;
}

}  // namespace

uint32_t channel_level_of(int32_t last_out, int8_t volume) {
  if (last_out == 0 || volume <= 0) return 0;
  return std::min<uint32_t>(static_cast<uint32_t>(volume), 64);
}

std::string status_line(const play_status& s) {
  char head[64];
  std::snprintf(head, sizeof head, "%s ord %3u/%-3u pat %3u row %2u %s/%s vol %4u ",
                s.paused ? "||" : "> ", std::min(s.order_pos, 999u), std::min(s.song_length, 999u),
                std::min(s.pattern, 999u), std::min(s.row, 99u),
                clock_text(s.elapsed_frames, s.rate).c_str(), clock_text(s.total_frames, s.rate).c_str(),
                std::min(s.master_volume, 9999u));
  std::string line = head;
  // The bars share what is left, each behind a '|', one '|' closing them.
  const size_t n = std::min<size_t>(s.channels.size(), 8);
  if (n == 0 || line.size() + 1 + 2 * n > status_width) return line.substr(0, status_width);
  const size_t width = (status_width - line.size() - 1) / n - 1;
  for (size_t c = 0; c < n; ++c) {
    line += '|';
    if (s.channels[c].muted) {
      line += std::string(width, '-');
      continue;
    }
    size_t filled = (std::min<uint32_t>(s.channels[c].level, 64) * width + 63) / 64;
    line += std::string(filled, '#') + std::string(width - filled, ' ');
  }
  line += '|';
  return line;
}

}  // namespace modhost
