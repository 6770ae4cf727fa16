#pragma once
// Test helpers for the song modes: a small module builder and a player that
// lays a song out in an arena and drives the engine call by call.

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
#include "records.h"
#include "song_layout.h"

namespace song_test {

// Periods of finetune row 0 used by the tests.
constexpr uint32_t period_c2 = 428;  // note 24
constexpr uint32_t period_a2 = 254;  // note 33

struct sample_spec {
  std::string name;       // up to 22 bytes, the rest 0
  uint32_t length = 0;    // bytes (even)
  uint32_t finetune = 0;  // header byte
  uint32_t volume = 64;   // header byte
  uint32_t loop_start = 0;
  uint32_t loop_len = 0;  // bytes; 0 = none (stored as one word, 2 bytes)
  uint8_t name21 = 0;     // name byte 21 (echo level)
  int8_t fill = 100;      // every data byte
};

// A 31-sample module in memory; everything big-endian as in the file.
class module_builder {
 public:
  explicit module_builder(uint32_t channels = 4, uint32_t patterns = 1) : channels_(channels) {
    header_.fill(0);
    std::memcpy(header_.data(), "song test", 9);
    const char* signature = channels == 8 ? "8CHN" : channels == 6 ? "6CHN" : "M.K.";
    std::memcpy(header_.data() + 1080, signature, 4);
    patterns_.assign(static_cast<size_t>(patterns) * 256 * channels, 0);
    orders({0});
    if (patterns > 1) header_[952 + 127] = static_cast<uint8_t>(patterns - 1);  // count
  }

  module_builder& orders(std::vector<uint8_t> order_list) {
    header_[950] = static_cast<uint8_t>(order_list.size());
    for (size_t i = 0; i < order_list.size(); ++i) header_[952 + i] = order_list[i];
    return *this;
  }

  module_builder& sample(uint32_t number, const sample_spec& s) {
    uint8_t* h = header_.data() + 20 + 30 * (number - 1);
    std::memset(h, 0, 30);
    std::memcpy(h, s.name.data(), std::min<size_t>(s.name.size(), 22));
    h[21] = s.name21;
    put_be16(h + 22, s.length / 2);
    h[24] = static_cast<uint8_t>(s.finetune);
    h[25] = static_cast<uint8_t>(s.volume);
    put_be16(h + 26, s.loop_start / 2);
    put_be16(h + 28, s.loop_len == 0 ? 1 : s.loop_len / 2);
    data_[number - 1].assign(s.length, static_cast<uint8_t>(s.fill));
    return *this;
  }

  module_builder& cell(uint32_t pattern, uint32_t row, uint32_t channel, uint32_t sample_number,
                       uint32_t period, uint32_t command, uint32_t param) {
    uint8_t* c = patterns_.data() + (static_cast<size_t>(pattern) * 64 + row) * 4 * channels_ + 4 * channel;
    c[0] = static_cast<uint8_t>((sample_number & 0xF0) | ((period >> 8) & 0x0F));
    c[1] = static_cast<uint8_t>(period);
    c[2] = static_cast<uint8_t>(((sample_number & 0x0F) << 4) | (command & 0x0F));
    c[3] = static_cast<uint8_t>(param);
    return *this;
  }

  uint8_t* header() { return header_.data(); }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(header_.begin(), header_.end());
    out.insert(out.end(), patterns_.begin(), patterns_.end());
    for (const auto& d : data_) out.insert(out.end(), d.begin(), d.end());
    return out;
  }

 private:
  static void put_be16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  }
  uint32_t channels_;
  std::array<uint8_t, 1084> header_{};
  std::vector<uint8_t> patterns_;
  std::array<std::vector<uint8_t>, 31> data_{};
};

inline song_file parse_or_throw(const std::vector<uint8_t>& bytes) {
  parse_result r = parse_song(bytes);
  if (!r.song) throw std::runtime_error(r.error);
  return *r.song;
}

inline void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// A song database holding the module: the records back to back from
// first_record (350 as the converter writes them), each at its data offset.
// Patterns and samples are cut where the module's bytes end.
inline std::vector<uint8_t> database_of(const std::vector<uint8_t>& mod, uint32_t first_record = 350) {
  const song_file song = parse_or_throw(mod);
  std::vector<uint8_t> db(first_record, 0);
  std::memcpy(db.data(), "song.mod", 8);
  std::memcpy(db.data() + 60, "MOD PQTK", 8);
  db[77] = 34;
  auto piece = [&](size_t from, size_t bytes) {
    from = std::min(from, mod.size());
    bytes = std::min(bytes, mod.size() - from);
    return std::vector<uint8_t>(mod.begin() + static_cast<long>(from), mod.begin() + static_cast<long>(from + bytes));
  };
  std::vector<std::vector<uint8_t>> records;
  records.push_back({'E', 'N', 'D', '.'});
  records.push_back(piece(0, 1084));
  const size_t pattern_bytes = size_t{song.pattern_count} * song.pattern_bytes();
  records.push_back(piece(1084, pattern_bytes));
  size_t pos = 1084 + pattern_bytes;
  for (const song_sample& s : song.samples) {
    records.push_back(s.announced_length == 0 ? std::vector<uint8_t>{0, 0} : piece(pos, s.announced_length));
    pos += s.announced_length;
  }
  for (size_t k = 0; k < records.size(); ++k) {
    put_be32(db, 78 + 8 * k, static_cast<uint32_t>(db.size()));
    db.insert(db.end(), records[k].begin(), records[k].end());
  }
  return db;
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
