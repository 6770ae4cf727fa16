// The handheld's walk of a song: the rows the engine plays, as its row
// interpreter moves through the order list, up to the end rule of a render.

#include <algorithm>
#include <bitset>

#include "song_data.h"
#include "song_walk.h"
#include "tempo.h"

song_walk walk_handheld(const song_file& song, double cap_seconds) {
  song_walk walk;
  walk.visits_by_row.resize(order_table_entries * pattern_rows);
  const uint32_t channels = song.num_channels;
  const uint32_t positions = std::min<uint32_t>(song.song_length, order_table_entries);
  if (positions == 0) return walk;

  uint32_t speed = 6;
  uint32_t tempo = starting_tempo;
  uint32_t order = 0;
  uint32_t row = 0;
  bool entering = true;  // this row enters an order position
  std::bitset<order_table_entries> played;
  double seconds = 0;

  for (;;) {
    if (entering) {
      if (played[order]) break;
      played[order] = true;
    }
    const uint32_t pattern = song.header[order_table_offset + order];
    walked_row here;
    here.order = static_cast<uint8_t>(order);
    here.pattern = static_cast<uint8_t>(pattern);
    here.row = static_cast<uint8_t>(row);
    here.start_seconds = seconds;

    // The cells act one after another: B and D move the position at once.
    uint32_t next_order = order;
    uint32_t next_row = row + 1;
    bool stop = false;
    const uint8_t* cells = song.patterns.data() + size_t{pattern} * song.pattern_bytes() + size_t{row} * channels * 4;
    for (uint32_t c = 0; c < channels; ++c) {
      const pattern_cell cell = decode_cell(cells + 4 * c);
      const uint32_t x = cell.param;
      if (cell.command == command_position_jump) {
        next_order = x < order_table_entries ? x : 0;
        next_row = 0;
      } else if (cell.command == command_pattern_break) {
        next_order = next_order + 1 < positions ? next_order + 1 : 0;
        next_row = engine_break_row(x);
      } else if (cell.command == command_speed_tempo) {
        if (x == 0 && !stop) {
          stop = true;
          walk.end_cell = cell_position{order, pattern, row, c};
        }
        if (engine_f(x) == f_effect::speed) {
          speed = x;
        } else {
          tempo = x;
        }
      }
    }
    here.speed = static_cast<uint8_t>(speed);
    here.tempo = static_cast<uint8_t>(tempo);
    const double row_seconds = (stop ? 1 : speed) * tick_seconds(tempo);
    if (seconds + row_seconds > cap_seconds) {
      walk.end = walk_end::capped;
      seconds = cap_seconds;
      break;
    }
    seconds += row_seconds;
    walk.visits_by_row[order * pattern_rows + row].push_back(static_cast<uint32_t>(walk.rows.size()));
    walk.rows.push_back(here);
    if (stop) {
      walk.end = walk_end::stopped;  // speed 0: the song stays on this row
      break;
    }
    if (next_row >= pattern_rows) {
      next_row = 0;
      next_order = next_order + 1 < positions ? next_order + 1 : 0;
    }
    entering = !(next_order == order && next_row == row + 1);
    order = next_order;
    row = next_row;
  }
  walk.seconds = seconds;
  return walk;
}
