// One call's work is bounded by its frames, whatever values the block holds:
// the tick boundaries a call handles and the bytes its render copy stores
// are counted from the block itself (tick_count counts the boundaries down
// while it stays far from the next row; render_pos counts the stored bytes).
// Each boundary costs one effect per channel and each frame one mix, so the
// whole call stays within a fixed multiple of (frames + 1) x (channels + 1),
// plus the 60001 bytes a render copy can store; and the engine takes at most
// 8 channels, whatever num_channels holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "song_fixture.h"

namespace {

using song_test::module_builder;
using song_test::song_player;

constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();
constexpr uint32_t wild_address = 0x40000000u;  // outside the arena: stores land in scratch

struct work {
  int64_t boundaries;
  int64_t copied;
};

work one_call(song_player& p, uint32_t n) {
  const player_state before = p.state();
  p.play(n);
  const player_state after = p.state();
  return {int64_t{before.tick_count} - after.tick_count, int64_t{after.render_pos} - before.render_pos};
}

// A valid song with ticks of 1/256 frame handles 256 boundaries a frame and
// one more before a frame, the host's start; the render copy stores at most
// one byte a frame, or 60001 with a step of 0.
void expect_bounded(const work& w, uint32_t n) {
  EXPECT_GE(w.boundaries, 0);
  EXPECT_LE(w.boundaries, 257 * (int64_t{n} + 1));
  EXPECT_GE(w.copied, 0);
  EXPECT_LE(w.copied, int64_t{n} + 60001);
}

song_player quiet_player(uint32_t channels) {
  return song_player(module_builder(channels, 1).bytes());
}

TEST(WorkBound, RenderCopyFromANegativePositionEndsAtOnce) {
  for (int32_t pos : {int32_min, -60001, -1}) {
    for (uint16_t playing : {uint16_t{0}, uint16_t{1}}) {
      SCOPED_TRACE(testing::Message() << "pos " << pos << " playing " << playing);
      song_player p = quiet_player(4);
      p.edit_state([&](player_state& s) {
        s.playing = playing;
        s.tick_count = int32_max;
        s.render_buf = wild_address;
        s.render_pos = pos;
        s.render_step = 0;
      });
      const work w = one_call(p, 1);
      expect_bounded(w, 1);
      EXPECT_EQ(w.copied, 0);
      EXPECT_EQ(p.state().render_buf, 0u) << "outside the buffer, the copy ends";
      EXPECT_EQ(p.state().render_pos, pos);
    }
  }
}

TEST(WorkBound, TickAccFarBeyondTickLenComesBackIntoRange) {
  struct shape {
    int32_t tick_len, tick_acc;
  } shapes[] = {{1, int32_max}, {1, 1 << 20}, {100, int32_max}, {225792, int32_max}};
  for (const shape& s : shapes) {
    for (uint32_t n : {1u, 1024u}) {
      SCOPED_TRACE(testing::Message() << "tick_len " << s.tick_len << " tick_acc " << s.tick_acc << " n " << n);
      song_player p = quiet_player(8);
      p.edit_state([&](player_state& st) {
        st.tick_len = s.tick_len;
        st.tick_acc = s.tick_acc;
        st.tick_count = int32_max;
      });
      expect_bounded(one_call(p, n), n);
      EXPECT_LT(p.state().tick_acc, s.tick_len + 512) << "as a valid song's";
      expect_bounded(one_call(p, n), n);
    }
  }
}

TEST(WorkBound, RandomBlocksStayWithinTheBound) {
  std::mt19937 rng(11);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto any32 = [&] { return static_cast<int32_t>(static_cast<uint32_t>(rng())); };
  auto up_to = [&](uint32_t n) { return static_cast<int32_t>(below(n)); };
  song_player p = quiet_player(8);
  for (int round = 0; round < 400; ++round) {
    const uint32_t n = round % 10 == 0 ? 0 : below(2048);
    p.edit_state([&](player_state& s) {
      s.mode = static_cast<int8_t>(below(4) == 0 ? any32() : 2 + up_to(2));
      s.playing = static_cast<uint16_t>(below(4));
      const uint32_t kind = below(3);
      s.tick_len = kind == 0 ? any32() : kind == 1 ? 1 + up_to(300) : up_to(1 << 21);
      s.tick_acc = below(2) == 0 ? any32() : s.tick_len + up_to(100000);
      s.tick_count = int32_max;
      s.render_buf = below(4) == 0 ? 0u : wild_address;
      s.render_pos = below(2) == 0 ? any32() : up_to(60002);
      s.render_step = below(3) == 0 ? 0 : below(2) == 0 ? any32() : up_to(8);
    });
    SCOPED_TRACE(testing::Message() << "round " << round << " tick_len " << p.state().tick_len << " tick_acc "
                                    << p.state().tick_acc << " render_pos " << p.state().render_pos << " n " << n);
    expect_bounded(one_call(p, n), n);
  }
}

// A block naming up to 65,535 channels, with an array of that many records
// in reach, plays as the same block naming 8: the same output, bit for bit,
// records 0..7 the same, and no record past them read as a voice or touched.
TEST(WorkBound, AChannelCountAboveEightPlaysEight) {
  module_builder m(8, 1);
  m.sample(1, {.name = "tone", .length = 1000, .loop_start = 0, .loop_len = 1000});
  for (uint32_t row = 0; row < 64; row += 4) {
    for (uint32_t ch = 0; ch < 8; ++ch) m.cell(0, row, ch, 1, 214 + 13 * ch + row, 0xA, ch);
  }
  for (uint32_t wild : {9u, 768u, 65535u}) {
    SCOPED_TRACE(testing::Message() << wild << " channels");
    song_player eight(m.bytes());
    // The same block in a larger arena, its channel array moved to the end
    // with wild - 8 more records, each a copy of a sounding voice.
    const arena& small = eight.memory();
    arena wide(small.used() + 128 * wild + 256);
    const uint32_t records = (small.used() + 127) & ~127u;
    eight.play(1);  // the first row: record 0 sounds
    std::memcpy(wide.at(0), small.at(0), small.used());
    std::memcpy(wide.at(records), small.at(eight.layout().channels), 128 * 8);
    for (uint32_t j = 8; j < wild; ++j) std::memcpy(wide.at(records + 128 * j), wide.at(records), 128);
    const std::vector<uint8_t> beyond(wide.at(records + 128 * 8), wide.at(records + 128 * wild));
    player_state st = load_player_state(wide, eight.layout().state);
    st.channels = records;
    st.num_channels = static_cast<uint16_t>(wild);
    store_player_state(wide, eight.layout().state, st);

    for (int32_t tick_len : {256 * 40, 1}) {
      eight.edit_state([&](player_state& s) { s.tick_len = tick_len; });
      st = load_player_state(wide, eight.layout().state);
      st.tick_len = tick_len;
      store_player_state(wide, eight.layout().state, st);
      for (uint32_t n : {1u, 64u, 700u}) {
        const std::vector<int16_t> want = eight.play(n);
        std::vector<int16_t> got(2 * n);
        main_callback_in(wide.space(), eight.layout().state, 0, got.data(), n);
        ASSERT_EQ(got, want) << "tick_len " << tick_len << " n " << n;
      }
    }
    EXPECT_EQ(0, std::memcmp(wide.at(records), small.at(eight.layout().channels), 128 * 8));
    EXPECT_EQ(0, std::memcmp(wide.at(records + 128 * 8), beyond.data(), beyond.size()));
  }
}

}  // namespace
