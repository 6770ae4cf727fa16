#pragma once
// One engine instance as modhost drives it: the arena that holds the song and
// the shared blocks, the player_state's address in it, and the calls.

#include <cstdint>
#include <memory>
#include <vector>

#include "arena.h"
#include "player_state.h"

namespace modhost {

// The song position and timing of a player_state, in host order.
struct song_clock {
  int32_t tick_acc;
  int32_t tick_len;
  int32_t tick_count;
  uint16_t order_pos;
  uint16_t row_offset;
};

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
  uint32_t sample_rate();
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

// Frames from the current position to the song's end, or cap_frames when it
// does not end sooner. The song ends at its loops-th return (it returns when
// it comes back to an order position already played since the last return;
// loops 0: never), or at the end of the tick in which a row sets speed 0
// (no row comes again). Plays the song on silent voices and puts the arena
// back as it was. end_tick_len, when given, receives the tick length in force
// once those frames are rendered (the row read at their last boundary
// included), which is what an echo tail after them is timed by.
uint64_t find_song_end(engine_host& host, uint64_t cap_frames, uint32_t loops = 1,
                       int32_t* end_tick_len = nullptr);

// The frames an echo of echo_ticks ticks rings out after the song, at the
// tick length then in force: the ring's delay, as the engine counts it.
uint64_t echo_tail_frames(int32_t echo_ticks, int32_t tick_len);

}  // namespace modhost
