#pragma once
// Values a playback call reads once at its start and uses throughout; the
// paths (idle, preview, song) share them through this record.

#include <stdint.h>

#include "address_space.h"
#include "channel_state.h"
#include "player_state.h"

struct call_context {
  address_space space;
  player_state* state;       // fields of class BEX are in engine order during the call
  channel_state* channels;   // the channel array (song modes)
  uint32_t num_channels;     // num_channels of the block, at most max_channels
  int16_t* echo_ring;        // resolved echo_buf; null: no echo this call
  int32_t echo_len;          // ring length in bytes and delay in frames
  int32_t echo_pos;          // working copy, written back at the end of the call
  int32_t echo_feedback;
  int32_t master_volume;
  uint32_t song;             // address of the song block
  uint32_t patterns;         // address of the pattern table
  const uint8_t* wave_table; // resolved wave_table: 256 unsigned bytes (R directive)
};

// Reads the per-call values of state (fields in engine order) into call:
// the first step of every playback call after the exchange.
void begin_call(call_context& call, const address_space& space, player_state* state);

// Notes on the values:
// - channels is null (and num_channels 0) when the array cannot be reached
//   as a whole; then no voice is rendered or interpreted in this call.
// - echo_ring is null also when the echo fields break their limits
//   (echo_len below 34, echo_pos negative): the call then runs without echo
//   and leaves the ring and echo_pos alone.
