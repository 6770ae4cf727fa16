#pragma once
// The status line of `modhost play` at a terminal: where the song is, how
// long it has played, the master volume and one level bar per channel, in
// fixed columns, so that a redraw changes only the characters that moved.

#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

constexpr size_t status_width = 79;  // fits an 80-column terminal

struct channel_level {
  uint32_t level = 0;  // 0..64
  bool muted = false;
};

struct play_status {
  bool paused = false;
  uint32_t order_pos = 0;
  uint32_t song_length = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
  uint64_t elapsed_frames = 0;
  uint64_t total_frames = 0;
  uint32_t rate = 44100;
  uint32_t master_volume = 256;
  std::vector<channel_level> channels;
};

// At most status_width characters, plain ASCII.
std::string status_line(const play_status& s);

// A channel's level from its record after a call: its volume while it
// sounds (last_out not 0), 0 when it is silent.
uint32_t channel_level_of(int32_t last_out, int8_t volume);

}  // namespace modhost
