/*
 * Supplies the engine tests with a sine table in the arena and with a voice record of plain
 * default gains.
 */
#include "scene.h"

#include <cmath>

uint32_t scene::put_wave_table() {
  std::vector<int8_t> table(256);
  for (int i = 0; i < 256; ++i) {
    const double v = std::floor(128.0 + 127.0 * std::sin(2.0 * M_PI * i / 256.0) + 0.5);
    // Values above 127 keep their bit pattern: the peak 255 at i = 64 is stored as -1 and reads as
    // 255 through a uint8_t pointer.
    table[static_cast<size_t>(i)] = static_cast<int8_t>(static_cast<uint8_t>(v));
  }
  return put_bytes(table);
}

channel_state voice_for(uint32_t data, uint16_t length, uint16_t loop_start, uint16_t loop_len,
                        int32_t step) {
  channel_state v = channel_start_record(0, 4);
  v.data = data;
  v.length = length;
  v.loop_start = loop_start;
  v.loop_len = loop_len;
  v.end = static_cast<uint16_t>(loop_len > 2 ? loop_start + loop_len : length);
  v.step = step;
  v.volume = 64;
  v.vol_left = 64;
  v.vol_right = 64;
  return v;
}
