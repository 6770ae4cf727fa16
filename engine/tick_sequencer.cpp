// The tick sequencer: the song branch of the callback. It cuts the buffer
// into chunks that end at tick boundaries (timing in 1/256 frame, carried
// from call to call), has each chunk rendered whole, and at each boundary
// counts down to the next row, reads the row's cells, moves through the
// order table at the end of a pattern and runs the tick effects.
#include "arith.h"
#include "row_interpreter.h"
#include "song_data.h"
#include "song_path.h"
#include "wide_lanes.h"

namespace {

// The order position after the end of a pattern: one on, or back to 0 at
// the song length. Mode 3 stays on the pattern.
void end_pattern(call_context& call, bool loop_pattern) {
  player_state* const st = call.state;
  if (!loop_pattern) {
    uint32_t order = (st->order_pos + 1u) & 0xFFFFu;
    if (order >= song_block(call)[song_length_offset]) order = 0;
    st->order_pos = static_cast<uint16_t>(order);
  }
  st->row_offset = 0;
}

void keep_order_in_table(player_state* st) {
  if (st->order_pos >= order_table_entries) st->order_pos = 0;
}

// The row due at this boundary: every cell of it through worknote.
void play_row(call_context& call, bool loop_pattern) {
  player_state* const st = call.state;
  const uint32_t channels = call.num_channels;
  if (channels == 0) return;
  const uint32_t pattern_cells = pattern_rows * channels;

  // Keep the row inside the pattern and the order position inside the table.
  keep_order_in_table(st);
  if (st->row_offset >= pattern_cells) {
    end_pattern(call, loop_pattern);
    keep_order_in_table(st);
  }
  const uint32_t misalign = st->row_offset % channels;  // row rate only
  const uint32_t row_offset = st->row_offset - misalign;

  const uint32_t pattern_number = song_block(call)[order_table_offset + st->order_pos];
  const uint8_t* table = resolve(call.space, call.patterns, 4 * 256, 4);
  const uint32_t pattern = load_le32(table + 4 * pattern_number);
  const uint32_t row_bytes = 4 * channels;
  const uint32_t empty_cell = 0;
  const uint8_t* cells = pattern != 0
      ? resolve(call.space, pattern + 4 * row_offset, row_bytes, 1)
      : nullptr;

  st->row_offset = static_cast<uint16_t>(row_offset + channels);
  for (uint32_t j = 0; j < channels; ++j) {
    const uint8_t* cell = cells != nullptr ? cells + 4 * j
                                           : reinterpret_cast<const uint8_t*>(&empty_cell);
    worknote(call, cell, call.channels + j);
  }
  if (st->row_offset == pattern_cells) end_pattern(call, loop_pattern);
}

// Out of line on the handheld: the row's work then keeps its registers and
// locals out of play_song's frame, which lies under every voice loop.
HANDHELD_OUT_OF_LINE void tick_boundary(call_context& call, bool loop_pattern) {
  player_state* const st = call.state;
  st->tick_acc = sub32(st->tick_acc, st->tick_len);
  st->tick_count = sub32(st->tick_count, 1);
  if (st->tick_count == 0) {
    st->tick_count = st->speed;
    play_row(call, loop_pattern);
  }
  for (uint32_t j = 0; j < call.num_channels; ++j) effect(call.channels + j, st);
}

// Tick boundaries that a valid song handles in a row with no frame between
// them stay below this. A chunk ends less than two frames (512) past
// tick_len, so a boundary leaves tick_acc below 512, and the host starts a
// song exactly one frame past tick_len. Boundaries without a frame between
// them come only while tick_acc is still a whole frame (256) or more past
// tick_len, and each takes tick_len (at least 1) off it: at most 255 in a
// row. Only a tick_acc stored far beyond tick_len gets further; with
// tick_len 1 it would take up to 2^31 boundaries in one call to come down.
// There the overdue ticks beyond these are dropped: tick_acc comes back to
// tick_len, as when a tick ends with the next frame.
constexpr uint32_t longest_overdue_run = 256;

}  // namespace

void play_song(call_context& call, int16_t* out, uint32_t frames, bool loop_pattern) {
  player_state* const st = call.state;
  uint32_t remaining = frames;  // out and remaining advance together
  uint32_t overdue = 0;         // boundaries handled since the last frame
  do {
    const int32_t tick_len = st->tick_len;
    if (tick_len <= 0) {
      // No tick can end: the rest of the call plays without boundaries.
      render_song_frames(call, out, remaining);
      return;
    }
    // Frames until tick_acc passes tick_len: (tick_len - tick_acc) / 256 + 1,
    // the quotient rounded toward zero, or none when that is not above 0.
    // The difference is taken as its size without sign so that no tick_acc
    // can make it wrap (a power-of-two division: a shift): below tick_len
    // any difference counts, above it only one of less than a frame (256).
    const int32_t tick_acc = st->tick_acc;
    uint32_t size;
    if (tick_acc <= tick_len) {
      size = (static_cast<uint32_t>(tick_len) - static_cast<uint32_t>(tick_acc)) / 256 + 1;
    } else {
      size = static_cast<uint32_t>(tick_acc) - static_cast<uint32_t>(tick_len) < 256 ? 1 : 0;
    }
    if (size == 0 && overdue == longest_overdue_run) {
      st->tick_acc = tick_len;
      size = 1;
    }
    const uint32_t chunk = size > remaining ? remaining : size;
    if (chunk != 0) {
      render_song_frames(call, out, chunk);
      overdue = 0;
    }
    out += 2 * chunk;
    remaining -= chunk;
    st->tick_acc = add32(st->tick_acc, static_cast<int32_t>(256u * chunk));
    if (st->tick_acc > st->tick_len) {
      tick_boundary(call, loop_pattern);
      if (chunk == 0) ++overdue;
    }
  } while (remaining != 0);
}
