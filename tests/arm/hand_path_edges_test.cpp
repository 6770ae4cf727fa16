// The edges of the handheld's hand-written voice and output paths, which the
// songs of differential_test.cpp pass by: each case writes one state into
// the channel records and the player block between calls and plays a few
// short calls, the image against the desktop engine (twin_run, output and
// arena byte for byte). The voices' data end at the last byte the emulator
// maps, so that a read of any byte the voice does not read by the rule
// (the byte after its end, or after its loop) faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "module_builder.h"
#include "records.h"
#include "song_layout.h"
#include "twin_run.h"

namespace {

using test_support::module_builder;

// The voices' bytes: the arena's last tail_bytes, ending on a page boundary
// (the emulator maps whole pages of the arena).
constexpr uint32_t tail_bytes = 65536 + 64;
// The echo ring the cases use: long enough that a call of up to 16 frames
// from position 100 or 101 stays clear of its wrap (a tick of 200 frames,
// one tick of echo).
constexpr int32_t ring_frames = 200;

struct edge_song {
  std::optional<arena> memory;
  song_layout layout;
  uint32_t tail = 0;  // one past the last mapped byte
  std::vector<named_region> regions;
};

// A song of one silent pattern (no row touches the records while a case
// plays: its calls end before the first tick), with an echo ring.
void make_song(edge_song& s) {
  module_builder m(4, 0);
  m.sample(1, {.name = "unused", .length = 64, .volume = 64});
  m.add_pattern();
  m.orders({0});
  const parse_result parsed = parse_song(m.bytes());
  ASSERT_TRUE(parsed.song) << parsed.error;
  layout_options options;
  options.sample_rate = 8000;
  options.echo_ticks = 1;
  const uint32_t need = arena_bytes_needed(*parsed.song, options);
  s.memory.emplace(need + tail_bytes + 8192);
  s.layout = lay_out_song(*s.memory, *parsed.song, options);
  ASSERT_NE(s.layout.state, 0u);
  const uint32_t used = s.memory->used();
  s.tail = (used + tail_bytes + 4095) & ~4095u;
  s.memory->allocate(s.tail - tail_bytes - used, 1);
  const uint32_t block = s.memory->allocate(tail_bytes, 1);
  ASSERT_EQ(block + tail_bytes, s.tail);
  ASSERT_EQ(s.memory->used(), s.tail);
  uint32_t seed = 2024;
  for (uint32_t a = block; a < s.tail; ++a) {
    seed = seed * 1103515245u + 12345u;
    *s.memory->at(a) = static_cast<uint8_t>(seed >> 16);
  }
  const song_layout& l = s.layout;
  s.regions = {{"player_state", l.state, 232},
               {"channel records", l.channels, 128 * l.num_channels},
               {"echo ring", l.echo_buf, l.echo_bytes},
               {"voice data", block, tail_bytes}};
}

// Song mode, no tick due within 16 frames, the echo on (ring_frames long,
// no feedback, cells 0) or off; every voice silent.
void set_stage(edge_song& s, bool echo, int32_t echo_pos, uint16_t master_volume,
               int32_t feedback = 0, int16_t cells = 0) {
  player_state st = load_player_state(*s.memory, s.layout.state);
  st.tick_acc = 256;
  st.tick_len = ring_frames << 8;
  st.echo_ticks = 1;
  st.echo_buf = echo ? s.layout.echo_buf : 0;
  st.echo_pos = echo_pos;
  st.echo_feedback = feedback;
  st.master_volume = master_volume;
  ASSERT_TRUE(store_player_state(*s.memory, s.layout.state, st));
  for (uint32_t k = 0; k < s.layout.echo_bytes; k += 2) {
    std::memcpy(s.memory->at(s.layout.echo_buf + k), &cells, 2);
  }
  for (uint32_t c = 0; c < s.layout.num_channels; ++c) {
    ASSERT_TRUE(store_channel(*s.memory, s.layout.channels + 128 * c,
                              channel_start_record(c, s.layout.num_channels)));
  }
}

// A voice of the cases below: no directive or crossfade, a second cursor
// where its step is not 0.
struct voice_edge {
  const char* name;
  uint16_t end, loop_start, loop_len;
  uint32_t pos;
  int32_t step;
  int32_t echo_send;  // the echo is on when not 0
  std::vector<uint32_t> calls;  // frames of each call
  int32_t stretch_step = 0;
  uint32_t stretch_pos = 0;
};

// Each voice plays alone (the first voice of a chunk, its sums stored) and
// after a voice that plays the same way (its sums added).
TEST(HandPathEdges, VoicesAtTheirDataEdges) {
  const std::vector<voice_edge> cases = {
      // A loop of 3 bytes (the shortest that loops) stepped by one loop
      // length from 0: every frame lands on end << 16 exactly and wraps to
      // the loop's start.
      {"loop of 3, step one loop length, on end exactly", 3, 0, 3, 0, 3 << 16, 0, {16, 5}},
      // From the last byte at the chunk's start, one byte a frame, half
      // way between bytes: the frames land past end << 16 (wrapped back by
      // the loop's 3) and on the last byte (second tap from loop_start).
      {"loop of 3 after 4 bytes, from the last byte", 7, 4, 3, (6u << 16) | 0x8000, 1 << 16, 0,
       {1, 16, 3}},
      // Step 0 at the last byte: every frame's second tap is loop_start's.
      {"step 0 on the last byte of a loop", 7, 4, 3, (6u << 16) | 0x8000, 0, 0, {16}},
      // A record whose loop_start lies past end (the host's to write; no
      // note makes one): the second tap at the last byte is still the byte
      // at loop_start, the last the voice may read.
      {"loop_start past end", 7, 9, 3, (5u << 16) | 0x4000, 1 << 16, 0, {16}},
      // Without a loop, a run of 16 whose last position is exactly the last
      // byte's (its second tap 0); the next call runs off the end.
      {"no loop, the run ends on the last byte", 17, 0, 0, 0, 1 << 16, 0, {16, 16}},
      {"no loop, the run ends on the last byte, with a send", 17, 0, 0, 0, 1 << 16, 32, {16, 16}},
      // A loop longer than its bound does not loop: the voice plays once.
      {"loop one byte longer than end plays once", 5, 0, 6, 0, 1 << 15, 0, {16, 16}},
      // Near 2^32: the run's last position carries past 32 bits (the step
      // just below 2^27, 2047 bytes a frame, in a loop of the whole 65535
      // bytes), so its low 32 bits lie below the last byte.
      {"a run that carries past 2^32, looping", 65535, 0, 65535, 0xf0000000u, 0x7ffffff, 0, {16, 16}},
      {"a run that carries past 2^32, with a send", 65535, 0, 65535, 0xf0000000u, 0x7ffffff, 1, {16, 16}},
      // A second cursor moves alone while it stays below end << 16 in
      // every frame of a call: its 16th frame lands one below end << 16,
      // or on it (which wraps the cursor), for each way of the run (below
      // the last byte, with a send, reaching the last byte of a loop).
      {"a second cursor one below end at the call's end", 64, 0, 64, 0, 1 << 16, 0, {16, 16},
       1 << 16, (48u << 16) - 1},
      {"a second cursor on end at the call's end", 64, 0, 64, 0, 1 << 16, 0, {16, 16}, 1 << 16,
       48u << 16},
      {"a second cursor one below end, with a send", 64, 0, 64, 0, 1 << 16, 32, {16, 16},
       1 << 16, (48u << 16) - 1},
      {"a second cursor on end, with a send", 64, 0, 64, 0, 1 << 16, 32, {16}, 1 << 16, 48u << 16},
      {"a second cursor one below end, the voice wrapping", 64, 0, 64, 60u << 16, 1 << 16, 0,
       {16, 16}, 1 << 16, (48u << 16) - 1},
      {"a second cursor on end, the voice wrapping", 64, 0, 64, 60u << 16, 1 << 16, 0, {16},
       1 << 16, 48u << 16},
      // An unlooped voice that runs off its end keeps its data while a
      // cursor runs; a cursor stepping back, or one whose sum passes 2^32.
      {"a second cursor on a voice running off its end", 40, 0, 0, 30u << 16, 1 << 16, 0,
       {16, 16}, 1 << 14, 0},
      {"a second cursor stepping back", 64, 0, 64, 0, 1 << 16, 0, {16}, -(1 << 16), 20u << 16},
      {"a second cursor whose sum passes 2^32", 65535, 0, 65535, 0, 1 << 16, 0, {16}, 0x7ffffff,
       0xfff00000u},
  };
  edge_song s;
  make_song(s);
  if (HasFatalFailure()) return;
  twin_run twin(*s.memory, s.layout.state, arm_mod_image(), {0x3000f00cu}, s.regions);
  for (const voice_edge& c : cases) {
    for (uint32_t voices : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + (voices == 1 ? ", alone" : ", after another voice"));
      set_stage(s, c.echo_send != 0, 100, 256);
      for (uint32_t v = 0; v < voices; ++v) {
        channel_state r = channel_start_record(v, s.layout.num_channels);
        r.end = c.end;
        r.length = c.end;
        r.loop_start = c.loop_start;
        r.loop_len = c.loop_len;
        const bool loops = c.loop_len > 2 && c.loop_len <= c.end;
        r.data = s.tail - (loops && c.loop_start >= c.end ? c.loop_start + 1u : c.end);
        r.pos = c.pos;
        r.step = c.step;
        r.volume = 64;
        r.echo_send = c.echo_send;
        r.stretch_step = c.stretch_step;
        r.stretch_pos = c.stretch_pos;
        ASSERT_TRUE(store_channel(*s.memory, s.layout.channels + 128 * v, r));
      }
      for (uint32_t frames : c.calls) ASSERT_TRUE(twin.call(frames));
    }
  }
}

// The records of a chunk in every kind of order: the hand-written plain
// chunk takes a plain voice and goes on through the records after it while
// they are silent or plain voices it takes, and leaves the rest (a voice
// with directives, one it declines) to the general way, from which the
// record loop goes on. A silent record with directives has its drive
// accumulator cleared, which the arena comparison sees.
TEST(HandPathEdges, RecordsOfAChunkInEveryOrder) {
  enum kind { plain, silent, silent_directive, directive, declined };
  const std::vector<std::pair<const char*, std::vector<kind>>> cases = {
      {"four plain voices", {plain, plain, plain, plain}},
      {"plain voices around silent records", {plain, silent, silent_directive, plain}},
      {"silent records to the end", {plain, silent_directive, silent, silent_directive}},
      {"a voice with directives between plain voices", {plain, directive, plain, plain}},
      {"a declined voice between plain voices", {plain, declined, plain, silent_directive}},
      {"the first voice declined", {declined, plain, plain, directive}},
      {"the last record alone plain", {silent_directive, directive, silent, plain}},
  };
  edge_song s;
  make_song(s);
  if (HasFatalFailure()) return;
  twin_run twin(*s.memory, s.layout.state, arm_mod_image(), {0x3000f00cu}, s.regions);
  for (const auto& [name, kinds] : cases) {
    for (bool echo : {false, true}) {
      SCOPED_TRACE(std::string(name) + (echo ? ", with echo" : ""));
      set_stage(s, echo, 100, 256);
      for (uint32_t v = 0; v < kinds.size(); ++v) {
        channel_state r = channel_start_record(v, s.layout.num_channels);
        r.end = 4000;
        r.length = 4000;
        r.data = s.tail - 4000 - 1000 * v;
        r.pos = (2000u + 100u * v) << 16;
        r.step = (1 << 16) + 4000 * static_cast<int32_t>(v);
        r.volume = static_cast<int8_t>(40 + 8 * v);
        r.echo_send = echo && v % 2 == 0 ? 32 : 0;
        r.dist_acc = 5;
        if (kinds[v] == silent || kinds[v] == silent_directive) r.data = 0;
        if (kinds[v] == silent_directive || kinds[v] == directive) r.flags = directive_filter;
        if (kinds[v] == declined) r.step = -(1 << 15);
        ASSERT_TRUE(store_channel(*s.memory, s.layout.channels + 128 * v, r));
      }
      for (uint32_t frames : {16u, 7u, 16u}) ASSERT_TRUE(twin.call(frames));
    }
  }
}

// An output stage case: the voice sums >> 4 of a frame are `left` or 0 on
// the left and `right` or 0 on the right, with the echo's taps from cells
// of value `cells`. In each pair of frames one of its four values is the
// case's (the left of the first frame, the right of the second pair's
// first, the left of the third pair's second, ...), the other three 0:
// each is tested alone, not only in the first value's test.
struct output_edge {
  const char* name;
  bool echo;
  int32_t echo_pos;
  uint16_t master_volume;
  int32_t feedback;
  int16_t cells;
  int32_t left, right;          // the voice sums >> 4 where they are not 0
  int32_t send_level;           // the left voice's echo send
  int16_t out_left, out_right;  // the outputs there (both 0: not looked at)
};

// Whether frame f's left (side 0) or right (side 1) value is the case's:
// pair j = f / 2 has it at its value j % 4 (left f, right f, left f + 1,
// right f + 1).
bool carries(uint32_t f, uint32_t side) {
  const uint32_t slot = (f / 2) % 4;
  return slot == 2 * (f % 2) + side;
}

// Values at the bounds of the output stage's quick test (below 32512 in
// magnitude: the value itself) and of the clamp (32765), in the output at
// master_volume 256 without echo (unity_pairs), with the echo from an even
// position (echo_pairs) and from an odd one (odd_unity_pairs), and in the
// echo's feedback; master_volume 255 and 257 beside them.
TEST(HandPathEdges, OutputAtTheClamp) {
  const std::vector<output_edge> cases = {
      {"no echo, inside the quick test", false, 0, 256, 0, 0, 32511, -32512, 0, 32511, -32512},
      {"no echo, at the clamp", false, 0, 256, 0, 0, 32765, -32765, 0, 32765, -32765},
      {"no echo, just past the clamp", false, 0, 256, 0, 0, 32766, -32766, 0, 32765, -32765},
      {"no echo, the largest", false, 0, 256, 0, 0, 32767, -32767, 0, 32765, -32765},
      {"no echo, 257", false, 0, 257, 0, 0, 32640, -32640, 0, 32765, -32765},
      {"no echo, 255", false, 0, 255, 0, 0, 32767, -32767, 0, 32639, -32640},
      {"echo from an even position, at the clamp", true, 100, 256, 0, 0, 32765, -32765, 0, 32765,
       -32765},
      {"echo from an even position, past the clamp", true, 100, 256, 0, 0, 32766, -32767, 0, 32765,
       -32765},
      {"echo from an even position, 257", true, 100, 257, 0, 0, 32640, -32640, 0, 32765, -32765},
      {"echo from an odd position, past the clamp", true, 101, 256, 0, 0, -32766, 32767, 0, -32765,
       32765},
      {"echo from an odd position, inside", true, 101, 256, 0, 0, 32511, -32512, 0, 32511, -32512},
      // Cells of 16383 fed back at 256: each cell becomes (16383 + 16383)
      // x 256 >> 8 = 32766, clamped to 32765; the taps 2 x 32765 and
      // 2 x 16383 put every output past the clamp.
      {"feedback just past the clamp, even", true, 100, 256, 256, 16383, 0, 0, 0, 32765, 32765},
      {"feedback just past the clamp, odd", true, 101, 256, 256, 16383, 0, 0, 0, 32765, 32765},
      // Cells of 24575 and a send of (16 x 32764 >> 6) x 32 >> 5 = 8191:
      // each frame that sends makes its cell 32766, clamped to 32765.
      {"a send just past the clamp, even", true, 100, 256, 0, 24575, 32764, 0, 32, 0, 0},
      {"a send just past the clamp, odd", true, 101, 256, 0, 24575, 32764, 0, 32, 0, 0},
  };
  edge_song s;
  make_song(s);
  if (HasFatalFailure()) return;
  // A voice for each side, one byte a frame from byte 1 on at fraction 0
  // (frame f's value is interpolate(b, next, 0) of byte f + 1: 1 for a
  // byte of 2, -1 for -1, 0 for 0), at volume 8 and a gain of 2 x |value|
  // on its own side: its sums >> 4 are the case's value or 0.
  const uint32_t data[2][2] = {{s.tail - tail_bytes, s.tail - tail_bytes + 32},
                               {s.tail - tail_bytes + 64, s.tail - tail_bytes + 96}};
  for (uint32_t side = 0; side < 2; ++side) {
    for (uint32_t sign = 0; sign < 2; ++sign) {
      uint8_t* bytes = s.memory->at(data[side][sign]);
      std::memset(bytes, 0, 32);
      for (uint32_t f = 0; f < 16; ++f) {
        if (carries(f, side)) bytes[f + 1] = sign == 0 ? 2 : 0xff;
      }
    }
  }
  twin_run twin(*s.memory, s.layout.state, arm_mod_image(), {0x3000f00cu}, s.regions);
  for (const output_edge& c : cases) {
    for (uint32_t frames : {16u, 15u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(frames) + " frames");
      set_stage(s, c.echo, c.echo_pos, c.master_volume, c.feedback, c.cells);
      const int32_t value[2] = {c.left, c.right};
      for (uint32_t side = 0; side < 2; ++side) {
        if (value[side] == 0) continue;
        channel_state r = channel_start_record(side, s.layout.num_channels);
        r.data = data[side][value[side] > 0 ? 0 : 1];
        r.end = 32;
        r.length = 32;
        r.step = 1 << 16;
        r.volume = 8;
        r.echo_send = side == 0 ? c.send_level : 0;
        const uint16_t gain = static_cast<uint16_t>(2 * (value[side] > 0 ? value[side] : -value[side]));
        r.vol_left = side == 0 ? gain : 0;
        r.vol_right = side == 1 ? gain : 0;
        ASSERT_TRUE(store_channel(*s.memory, s.layout.channels + 128 * side, r));
      }
      ASSERT_TRUE(twin.call(frames));
      const int16_t expected[2] = {c.out_left, c.out_right};
      if (c.out_left == 0 && c.out_right == 0) continue;
      for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t side = 0; side < 2; ++side) {
          if (c.cells != 0 || carries(f, side)) {
            EXPECT_EQ(twin.last_output()[2 * f + side], expected[side]) << "frame " << f;
          }
        }
      }
    }
  }
}

}  // namespace
