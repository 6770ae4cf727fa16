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

  // A copy of every byte of the arena, and its return.
  std::vector<uint8_t> snapshot();
  void restore(const std::vector<uint8_t>& bytes);

 private:
  std::unique_ptr<arena> memory_;
  uint32_t state_address_;
};

// Frames the engine renders before it handles the next tick boundary.
uint32_t frames_to_boundary(const song_clock& clock);

// Frames from the current position to the row where the song first comes
// back to an order position it has already played, or cap_frames when that
// does not happen sooner. Plays the song on silent voices and puts the arena
// back as it was.
uint64_t find_song_end(engine_host& host, uint64_t cap_frames);

}  // namespace modhost
