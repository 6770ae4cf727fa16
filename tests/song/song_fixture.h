#pragma once
// Test helpers for the song modes: the shared module builder and a player
// that lays a song out in an arena and drives the engine call by call.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "arena.h"
#include "call_context.h"
#include "convert.h"
#include "main_callback.h"
#include "module_builder.h"
#include "records.h"
#include "song_layout.h"

namespace song_test {

// Periods of finetune row 0 used by the tests.
constexpr uint32_t period_c2 = 428;  // note 24
constexpr uint32_t period_a2 = 254;  // note 33

using test_support::database_of;
using test_support::module_builder;
using test_support::put_be32;
using test_support::sample_fields;

inline song_file parse_or_throw(const std::vector<uint8_t>& bytes) {
  parse_result r = parse_song(bytes);
  if (!r.song) throw std::runtime_error(r.error);
  return *r.song;
}

// A song laid out in an arena of its own, played through main_callback.
class song_player {
 public:
  song_player(const std::vector<uint8_t>& bytes, const layout_options& options = {})
      : song_(parse_or_throw(bytes)),
        memory_(arena_bytes_needed(song_, options) + 64),
        layout_(lay_out_song(memory_, song_, options)) {}

  const song_layout& layout() const { return layout_; }
  const song_file& song() const { return song_; }
  arena& memory() { return memory_; }

  player_state state() const { return load_player_state(memory_, layout_.state); }
  void edit_state(const std::function<void(player_state&)>& change) {
    player_state s = state();
    change(s);
    store_player_state(memory_, layout_.state, s);
  }
  channel_state channel(uint32_t j) const { return load_channel(memory_, layout_.channels + 128 * j); }
  void edit_channel(uint32_t j, const std::function<void(channel_state&)>& change) {
    channel_state c = channel(j);
    change(c);
    store_channel(memory_, layout_.channels + 128 * j, c);
  }

  // One call of frames frames; returns the interleaved output.
  std::vector<int16_t> play(uint32_t frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames) + 2, 0);
    main_callback_in(memory_.space(), layout_.state, 0, out.data(), frames);
    out.resize(2 * static_cast<size_t>(frames));
    return out;
  }

  // Runs fn with the block in engine order and the call's values read, as
  // inside a playback call.
  void inside_call(const std::function<void(call_context&)>& fn) {
    const address_space space = memory_.space();
    auto* st = reinterpret_cast<player_state*>(memory_.at(layout_.state));
    convert_all(st);
    call_context call;
    begin_call(call, space, st);
    fn(call);
    convert_all(st);
  }

  // Ticks of frames_per_tick frames: sets tick_len so that each call of
  // frames_per_tick frames ends with exactly one tick boundary, and handles
  // the first boundary (the first row) with a call of 0 frames.
  void start_ticks(uint32_t frames_per_tick) {
    frames_per_tick_ = frames_per_tick;
    edit_state([&](player_state& s) {
      s.tick_len = static_cast<int32_t>(256 * frames_per_tick);
      s.tick_acc = s.tick_len + 256;
    });
    play(0);
  }
  std::vector<int16_t> tick() { return play(frames_per_tick_); }

 private:
  song_file song_;
  arena memory_;
  song_layout layout_;
  uint32_t frames_per_tick_ = 0;
};

}  // namespace song_test
