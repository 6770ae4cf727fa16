#pragma once
// A small world for engine tests: an arena holding a player block, records,
// sample data and tables, with helpers to call the engine on it.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "arena.h"
#include "call_context.h"
#include "channel_state.h"
#include "main_callback.h"
#include "player_state.h"
#include "records.h"

struct scene {
  arena memory{1u << 20};
  uint32_t state = memory.allocate(sizeof(player_state));

  // Bytes at a fresh address.
  uint32_t put_bytes(const std::vector<int8_t>& bytes, uint32_t alignment = 4) {
    const uint32_t at = memory.allocate(static_cast<uint32_t>(bytes.size()) + 1, alignment);
    if (!bytes.empty()) std::memcpy(memory.at(at), bytes.data(), bytes.size());
    return at;
  }

  // The wave table of the host: 128 + 127 sin(2 pi i / 256), rounded.
  uint32_t put_wave_table();

  // An engine-order block written straight into memory (as during a call).
  player_state& live() { return *memory.as<player_state>(state); }

  channel_state* records(uint32_t address) { return memory.as<channel_state>(address); }

  // Plays frames frames through main_callback_in with the block stored in
  // host byte order before and loaded after the call.
  void call(player_state& host_values, int16_t* buffer, uint32_t frame_count) {
    store_player_state(memory, state, host_values);
    main_callback_in(memory.space(), state, 0, buffer, frame_count);
    host_values = load_player_state(memory, state);
  }
};

// A voice that plays data at address with the bounds of a sample of length
// bytes, looping from loop_start for loop_len bytes when loop_len > 2.
channel_state voice_for(uint32_t data, uint16_t length, uint16_t loop_start, uint16_t loop_len,
                        int32_t step);
