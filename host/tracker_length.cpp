#include "tracker_length.h"

#include <array>
#include <bitset>

#include "song_data.h"
#include "tempo.h"

uint32_t tracker_break_row(uint32_t parameter) {
  const uint32_t row = (parameter >> 4) * 10 + (parameter & 15u);
  return row < pattern_rows ? row : 0;
}

song_length tracker_length(const song_file& song, double cap_seconds) {
  const uint32_t channels = song.num_channels;
  const uint32_t positions = song.song_length;
  uint32_t speed = 6;
  uint32_t tempo = starting_tempo;
  uint32_t order = 0;
  uint32_t row = 0;
  bool entering = true;   // this row enters an order position
  bool rejumped = false;  // this row was reached by a jump within its position
  std::bitset<order_table_entries> played;
  std::bitset<order_table_entries * pattern_rows> rows_played;
  std::array<uint32_t, 8> loop_row{};
  std::array<uint32_t, 8> loop_left{};
  song_length length;

  while (positions > 0) {
    if (entering) {
      if (played[order]) return length;
      played[order] = true;
      loop_row.fill(0);
      loop_left.fill(0);
    }
    bool looping = false;
    for (uint32_t left : loop_left) looping = looping || left > 0;
    if (!looping) {
      // Rows that E6x plays again are no end; a jump onto a row this
      // position has already played is.
      const size_t here = size_t{order} * pattern_rows + row;
      if (rejumped && rows_played[here]) return length;
      rows_played[here] = true;
    }
    const uint32_t pattern = song.header[order_table_offset + order];
    const uint8_t* cells =
        song.patterns.data() + size_t{pattern} * song.pattern_bytes() + size_t{row} * channels * 4;
    int32_t jump = -1;       // B: the order position
    int32_t break_row = -1;  // D: the row of the next position
    int32_t loop_to = -1;    // E6x: the row to play again
    uint32_t delay = 0;      // EEx: rows' time to hold
    for (uint32_t c = 0; c < channels; ++c) {
      const pattern_cell cell = decode_cell(cells + 4 * c);
      const uint32_t x = cell.param;
      switch (cell.command) {
        case 11:
          jump = static_cast<int32_t>(x);
          break;
        case 13:
          break_row = static_cast<int32_t>(tracker_break_row(x));
          break;
        case 14:
          if ((x >> 4) == 6) {
            if ((x & 15u) == 0) {
              loop_row[c] = row;
            } else if (loop_left[c] == 0) {
              loop_left[c] = x & 15u;
              loop_to = static_cast<int32_t>(loop_row[c]);
            } else if (--loop_left[c] > 0) {
              loop_to = static_cast<int32_t>(loop_row[c]);
            }
          } else if ((x >> 4) == 14 && delay == 0) {
            delay = x & 15u;
          }
          break;
        case 15:
          if (x == 0) return length;  // the song stops here
          if (x < 32) {
            speed = x;
          } else {
            tempo = x;
          }
          break;
        default:
          break;
      }
    }
    const double row_seconds = speed * (1.0 + delay) * 2.5 / tempo;
    if (length.seconds + row_seconds > cap_seconds) {
      length.seconds = cap_seconds;
      length.capped = true;
      return length;
    }
    length.seconds += row_seconds;

    const uint32_t from = order;
    entering = false;
    rejumped = false;
    if (loop_to >= 0) {
      row = static_cast<uint32_t>(loop_to);
    } else if (jump >= 0 || break_row >= 0) {
      order = jump >= 0 ? static_cast<uint32_t>(jump) : order + 1;
      if (order >= positions) order = 0;
      row = break_row >= 0 ? static_cast<uint32_t>(break_row) : 0;
      rejumped = order == from;
      entering = !rejumped;
    } else if (++row == pattern_rows) {
      row = 0;
      if (++order >= positions) order = 0;
      entering = true;
    }
  }
  return length;
}
