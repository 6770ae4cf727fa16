#pragma once
// One engine instance as the host drives it: the arena that holds the song
// and the shared blocks, the player_state's address in it, and the calls.
// This is the one place that knows which fields of the shared block are
// kept big-endian between calls: callers read and set them through it in
// host order.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "arena.h"
#include "player_state.h"
#include "song_length.h"

namespace modhost {

// The song position and timing of a player_state, in host order.
struct song_clock {
  int32_t tick_acc;
  int32_t tick_len;
  int32_t tick_count;
  uint16_t order_pos;
  uint16_t row_offset;
};

// Bytes of the engine's 8-bit render copy: indices 0..60000.
constexpr uint32_t render_copy_bytes = 60001;

// The end rule's cap: a song that does not end sooner ends after this long.
constexpr uint64_t longest_song_seconds = 30 * 60;

class engine_host {
 public:
  engine_host(std::unique_ptr<arena> memory, uint32_t state_address);

  arena& memory() { return *memory_; }
  player_state& state() { return *memory_->as<player_state>(state_address_); }
  uint32_t state_address() const { return state_address_; }

  // One main_callback call: frames frames (0..65535) of interleaved stereo.
  void call(int16_t* buffer, uint32_t frames);
  // A capture call: count 16-bit input values.
  void call_capture(const int16_t* values, uint32_t count);

  song_clock clock();
  // The row the clock points at: row_offset counts cells, num_channels a row.
  uint32_t row();
  uint32_t sample_rate();
  // The next row read is the first row of order position order.
  void set_order_position(uint32_t order);
  // Places the render copy in the arena (render_copy_bytes, which the arena
  // must have room for) and starts it at index 0, one byte every step
  // frames. Returns its address.
  uint32_t start_render_copy(uint32_t step);
  // Bytes of the render copy written so far, 0..render_copy_bytes.
  uint32_t render_copy_count();
  void set_mode(int8_t mode) { state().mode = mode; }
  void set_master_volume(uint32_t volume);
  // Pan gains of every channel: 0 for the channels whose bit (channel 0 =
  // bit 0) is set in muted, the starting gains for the others. A muted
  // channel sends nothing to the output or the echo.
  void set_muted_channels(uint32_t muted);

  // A copy of every byte of the arena, and its return.
  std::vector<uint8_t> snapshot();
  void restore(const std::vector<uint8_t>& bytes);

 private:
  std::unique_ptr<arena> memory_;
  uint32_t state_address_;
};

// Frames the engine renders before it handles the next tick boundary.
uint32_t frames_to_boundary(const song_clock& clock);

// The engine run on from one tick boundary to the next, the frames thrown
// away: the one walk over the song that the end rule and the row finder use.
class tick_walk {
 public:
  explicit tick_walk(engine_host& host);

  // The clock before the next boundary, and the frames rendered so far.
  const song_clock& clock() const { return clock_; }
  uint64_t frames_done() const { return done_; }
  // Frames from here to the next boundary.
  uint32_t frames_to_next() const { return frames_to_boundary(clock_); }
  // The next boundary reads the row at the clock's order_pos and row_offset.
  bool reads_row() const { return clock_.tick_count == 1; }
  // ... and that row enters its order position: it is the first row read of
  // the walk, or the row read before it was not the row above it there.
  bool enters_position() const { return reads_row() && entering_; }
  // A row set speed 0: no row comes again.
  bool stopped() const { return clock_.tick_count <= 0; }
  // Renders the frames to the next boundary. False when the engine did not
  // move on (no frames and the clock unchanged): no boundary comes again.
  bool advance();

 private:
  engine_host& host_;
  song_clock clock_;
  uint64_t done_ = 0;
  bool entering_ = true;
  std::vector<int16_t> buffer_;
};

// Frames from the current position to the song's end, or cap_frames when it
// does not end sooner. The song ends at its loops-th return (it returns when
// it comes back to an order position already played since the last return;
// loops 0: never), or at the end of the tick in which a row sets speed 0
// (no row comes again). A song started at a later order position has played
// the positions that come before it from its first one: coming back to one
// of them is its return, so it ends where the song ends. Plays the song on
// silent voices and puts the arena back as it was. end_tick_len, when given,
// receives the tick length in force once those frames are rendered (the row
// read at their last boundary included), which is what an echo tail after
// them is timed by.
uint64_t find_song_end(engine_host& host, uint64_t cap_frames, uint32_t loops = 1,
                       int32_t* end_tick_len = nullptr);

// Where a song is: an order position and a row in it.
struct song_position {
  uint32_t order_pos = 0;
  uint32_t row = 0;
};

// Where the song is at frame `frame` from the current position: the order
// position and row of the last row read at or before that frame (none
// before the first row read). Leaves the arena as it was.
std::optional<song_position> position_at(engine_host& host, uint64_t frame);

// The end rule's length at rate, from the host's current position; capped
// when only the 30-minute cap ends it. Leaves the host as it was.
song_length handheld_length(engine_host& host, uint32_t rate);

// The frames an echo of echo_ticks ticks rings out after the song, at the
// tick length then in force: the ring's delay, as the engine counts it.
uint64_t echo_tail_frames(int32_t echo_ticks, int32_t tick_len);

}  // namespace modhost
