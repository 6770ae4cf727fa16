// The tick sequencer: chunks and tick boundaries in 1/256 frame, rows,
// pattern ends and the order table, through the stream callback.
#include <gtest/gtest.h>

#include "song_fixture.h"
#include "tables.h"

namespace {

using song_test::module_builder;
using song_test::sample_fields;
using song_test::song_player;

const int32_t base = static_cast<int32_t>(compute_step_base(44100));
int32_t step_of(int32_t period) { return static_cast<int32_t>(static_cast<uint32_t>(base) / static_cast<uint32_t>(period)); }

std::vector<uint8_t> quiet_song(uint32_t channels = 4, uint32_t patterns = 1) {
  module_builder m(channels, patterns);
  m.sample(1, {.name = "tone", .length = 1000, .loop_start = 0, .loop_len = 1000});
  return m.bytes();
}

// Frames after which tick boundaries fall, from 1-frame calls: a boundary
// handled in call k counts as frame k. first_acc: tick_acc after call 1,
// which tells whether its boundary came before or after the frame.
struct boundaries {
  std::vector<uint32_t> frames;
  int32_t first_acc;
};

boundaries boundary_frames(int32_t tick_len, int32_t tick_acc, uint32_t frames) {
  song_player p(quiet_song());
  p.edit_state([&](player_state& s) {
    s.tick_len = tick_len;
    s.tick_acc = tick_acc;
    s.tick_count = 100000;
    s.speed = 100000;
  });
  boundaries b;
  int32_t count = p.state().tick_count;
  for (uint32_t f = 1; f <= frames; ++f) {
    p.play(1);
    if (f == 1) b.first_acc = p.state().tick_acc;
    if (p.state().tick_count != count) b.frames.push_back(f);
    count = p.state().tick_count;
  }
  return b;
}

TEST(TickSequencer, BoundariesFallOnWholeFrames) {
  struct row {
    const char* what;
    int32_t tick_len, tick_acc;
    uint32_t frames;
    std::vector<uint32_t> boundaries;
    int32_t first_acc;
  };
  const row rows[] = {
      {"100-frame ticks", 25600, 0, 301, {101, 201, 301}, 256},
      {"the worked example", 225792, 0, 1800, {883, 1765}, 256},
      {"equal is not due; one frame more is", 25600, 25600, 120, {1, 101}, 256},
      {"past by 300: the boundary before the frame", 25600, 25600 + 300, 110, {1, 99}, 300 + 256},
      {"past by 100: the frame before the boundary", 25600, 25600 + 100, 110, {1, 100}, 100 + 256},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const boundaries got = boundary_frames(r.tick_len, r.tick_acc, r.frames);
    EXPECT_EQ(got.frames, r.boundaries);
    EXPECT_EQ(got.first_acc, r.first_acc);
  }
  // Ticks shorter than a frame: several boundaries per frame, one per chunk,
  // and every call returns.
  song_player p(quiet_song());
  p.edit_state([](player_state& s) {
    s.tick_len = 100;
    s.tick_acc = 0;
    s.tick_count = 100000;
    s.speed = 100000;
  });
  p.play(100);
  const int32_t handled = 100000 - p.state().tick_count;
  EXPECT_GT(handled, 200);
  EXPECT_EQ(p.state().tick_acc, 256 * 100 - 100 * handled);
}

TEST(TickSequencer, WorkedExampleInOneCall) {
  song_player p(quiet_song());
  p.edit_state([](player_state& s) {
    s.tick_len = 225792;
    s.tick_acc = 0;
    s.tick_count = 50;
  });
  p.play(1024);
  EXPECT_EQ(p.state().tick_acc, 36352);
  EXPECT_EQ(p.state().tick_count, 49);
}

TEST(TickSequencer, ZeroFramesHandleAtMostOneBoundary) {
  song_player p(quiet_song());
  p.edit_state([](player_state& s) {
    s.tick_len = 25600;
    s.tick_acc = 2 * 25600 + 256 * 5;
    s.tick_count = 50;
  });
  p.play(0);
  EXPECT_EQ(p.state().tick_count, 49);
  EXPECT_EQ(p.state().tick_acc, 25600 + 256 * 5);
  p.play(0);
  EXPECT_EQ(p.state().tick_count, 48);
  EXPECT_EQ(p.state().tick_acc, 256 * 5);
  p.play(0);  // no longer past tick_len: nothing
  EXPECT_EQ(p.state().tick_count, 48);
}

TEST(TickSequencer, NoTickLengthPlaysWithoutBoundaries) {
  for (int32_t tick_len : {0, -256, -2147483647 - 1}) {
    SCOPED_TRACE(tick_len);
    module_builder m(4, 1);
    m.sample(1, {.name = "tone", .length = 1000, .loop_start = 0, .loop_len = 1000});
    m.cell(0, 0, 0, 1, 428, 0, 0);
    song_player p(m.bytes());
    p.play(0);  // row 0 starts the note
    p.edit_state([&](player_state& s) { s.tick_len = tick_len; });
    const player_state before = p.state();
    const std::vector<int16_t> out = p.play(2000);
    EXPECT_EQ(p.state().tick_count, before.tick_count);
    EXPECT_EQ(p.state().tick_acc, before.tick_acc);
    EXPECT_NE(out[2 * 1999], 0);  // the voice still plays
  }
}

// A song whose rows land on known frames: channel 1 starts a note at row 1.
TEST(TickSequencer, RowsFallWhereSpeedAndTempoPutThem) {
  struct row {
    const char* what;
    uint32_t speed_param, tempo_param;  // 0: not set
    uint32_t row1_frame;
  };
  const row rows[] = {
      {"speed 6, tempo 125", 0, 0, 6 * 882},
      {"speed 3, tempo 250", 3, 250, 3 * 441},
      {"speed 2, tempo 125", 2, 0, 2 * 882},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    module_builder m(4, 1);
    m.sample(1, {.name = "tone", .length = 1000, .loop_start = 0, .loop_len = 1000});
    m.cell(0, 1, 1, 1, 428, 0, 0);
    if (r.speed_param) m.cell(0, 0, 2, 0, 0, 15, r.speed_param);
    if (r.tempo_param) m.cell(0, 0, 3, 0, 0, 15, r.tempo_param);
    song_player p(m.bytes());
    const std::vector<int16_t> out = p.play(r.row1_frame + 64);
    for (uint32_t f = 0; f < r.row1_frame; ++f) ASSERT_EQ(out[2 * f + 1], 0) << f;
    bool sounds = false;
    for (uint32_t f = r.row1_frame; f < r.row1_frame + 4; ++f) sounds = sounds || out[2 * f + 1] != 0;
    EXPECT_TRUE(sounds);
  }
}

// Rows one tick apart (speed 1), ten frames a tick.
song_player row_per_tick(const std::vector<uint8_t>& bytes, const layout_options& o = {}) {
  song_player p(bytes, o);
  p.edit_state([](player_state& s) { s.speed = 1; });
  return p;
}

TEST(TickSequencer, PatternEndsAfterSixtyFourRows) {
  for (uint32_t channels : {4u, 6u, 8u}) {
    for (bool loop : {false, true}) {
      SCOPED_TRACE(std::to_string(channels) + (loop ? " channels, mode 3" : " channels, mode 2"));
      module_builder m(channels, 2);
      m.orders({0, 1});
      layout_options o;
      o.pattern_loop = loop;
      song_player p = row_per_tick(m.bytes(), o);
      p.start_ticks(10);  // row 0
      for (uint32_t row = 1; row < 64; ++row) {
        ASSERT_EQ(p.state().row_offset, row * channels);
        ASSERT_EQ(p.state().order_pos, 0);
        p.tick();
      }
      // Row 63 was the last: the pattern ended at 64 x channels.
      EXPECT_EQ(p.state().row_offset, 0);
      EXPECT_EQ(p.state().order_pos, loop ? 0 : 1);
    }
  }
}

// Pattern p of this song starts a note of sample p + 1 in channel 0 at row 0,
// so the channel's sample tells which pattern a row came from.
module_builder marked_song(uint32_t patterns, std::vector<uint8_t> orders) {
  module_builder m(4, patterns);
  m.orders(std::move(orders));
  for (uint32_t i = 0; i < patterns; ++i) {
    m.sample(i + 1, {.name = "s", .length = 100});
    m.cell(i, 0, 0, i + 1, 428, 0, 0);
  }
  return m;
}

TEST(TickSequencer, OrderTableWrapsAndJumps) {
  struct row {
    const char* what;
    uint16_t order_pos, row_offset;  // at the start
    std::vector<std::array<uint32_t, 3>> cells;  // channel, command, param in pattern 1, row 10
    uint16_t next_order, next_row;   // after the row
    int32_t next_pattern;            // pattern of the row after (-1: do not play it)
  };
  const row rows[] = {
      {"length 5 wraps from 4 to entry 0", 4, 63 * 4, {}, 0, 0, 2},
      {"B then D in one row", 1, 10 * 4, {{0, 11, 3}, {2, 13, 0x10}}, 4, 16 * 4, -1},
      {"B to the last entry then D wraps", 1, 10 * 4, {{0, 11, 4}, {2, 13, 0x00}}, 0, 0, 2},
      {"D then B: B wins", 1, 10 * 4, {{0, 13, 5}, {2, 11, 3}}, 3, 0, 0},
      {"D at the last position", 4, 10 * 4, {{1, 13, 0x02}}, 0, 2 * 4, -1},
      {"order position 128 or more reads entry 0", 200, 0, {}, 200, 4, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Orders 2, 1, 3, 0, 1: song length 5.
    module_builder m = marked_song(4, {2, 1, 3, 0, 1});
    for (const auto& c : r.cells) m.cell(1, 10, c[0], 0, 0, c[1], c[2]);
    song_player p = row_per_tick(m.bytes());
    p.edit_state([&](player_state& s) {
      s.order_pos = r.order_pos;
      s.row_offset = r.row_offset;
    });
    p.start_ticks(10);
    if (r.order_pos >= 128) {
      // Taken to 0 first: the row came from pattern 2, row 0.
      EXPECT_EQ(p.state().order_pos, 0);
      EXPECT_EQ(p.state().row_offset, 4);
      EXPECT_EQ(p.channel(0).sample, 2);
      continue;
    }
    EXPECT_EQ(p.state().order_pos, r.next_order);
    EXPECT_EQ(p.state().row_offset, r.next_row);
    if (r.next_pattern >= 0) {
      p.tick();
      EXPECT_EQ(p.channel(0).sample, r.next_pattern) << "row after came from another pattern";
      EXPECT_EQ(p.channel(0).pos > 0 || p.channel(0).ramp == 255, true);
    }
  }
}

TEST(TickSequencer, RowsAreKeptInsideThePattern) {
  struct row {
    const char* what;
    bool loop;
    uint16_t order_pos, row_offset;
    uint16_t order_after, row_after;
    int32_t pattern;  // the pattern the row came from (channel 0's sample); -1: no note there
  };
  // Orders 2, 1, 3, 0, 1. Pattern p has a note of sample p + 1 at row 0.
  const row rows[] = {
      {"row_offset at the end: the pattern ends first", false, 1, 256, 2, 4, 3},
      {"row_offset far beyond", false, 1, 60000, 2, 4, 3},
      {"beyond, in mode 3", true, 1, 300, 1, 4, 1},
      {"not a multiple of the channels: down to its row", false, 0, 3, 0, 4, 2},
      {"the last row, misaligned", false, 0, 255, 1, 0, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    layout_options o;
    o.pattern_loop = r.loop;
    song_player p = row_per_tick(marked_song(4, {2, 1, 3, 0, 1}).bytes(), o);
    p.edit_state([&](player_state& s) {
      s.order_pos = r.order_pos;
      s.row_offset = r.row_offset;
    });
    p.start_ticks(10);
    EXPECT_EQ(p.state().order_pos, r.order_after);
    EXPECT_EQ(p.state().row_offset, r.row_after);
    if (r.pattern >= 0) {
      EXPECT_EQ(p.channel(0).sample, r.pattern);
    }
  }
}

TEST(TickSequencer, PatternTableEntryZeroReadsEmptyCells) {
  song_player p = row_per_tick(marked_song(2, {1, 0}).bytes());
  // Pattern 1 (order 0) is taken out of the table.
  *reinterpret_cast<uint32_t*>(p.memory().at(p.layout().pattern_table + 4)) = 0;
  p.edit_channel(0, [](channel_state& c) { c.vol_up = 5; });
  p.start_ticks(10);
  EXPECT_EQ(p.channel(0).data, 0u);      // no note
  EXPECT_EQ(p.channel(0).vol_up, 0);     // but the row resets ran
  EXPECT_EQ(p.state().row_offset, 4);
}

// Whole rows: cells fed through the sequencer, records checked after each tick.
TEST(TickSequencer, VolumeSlideRunsOnEveryTickOfItsRow) {
  module_builder m(4, 1);
  m.sample(1, {.name = "tone", .length = 1000, .volume = 10, .loop_start = 0, .loop_len = 1000});
  m.cell(0, 0, 0, 1, 428, 10, 0x20);  // note, slide up 2
  m.cell(0, 1, 0, 0, 0, 10, 0x03);    // slide down 3
  song_player p(m.bytes());
  p.start_ticks(20);  // row 0 and its first tick
  const int8_t expected[] = {12, 14, 16, 18, 20, 22, /* row 1 */ 19, 16, 13, 10, 7, 4, /* row 2 */ 4};
  for (size_t t = 0; t < std::size(expected); ++t) {
    EXPECT_EQ(p.channel(0).volume, expected[t]) << "tick " << t;
    EXPECT_EQ(p.state().tick_count, static_cast<int32_t>(6 - t % 6)) << "tick " << t;
    p.tick();
  }
}

TEST(TickSequencer, TonePortamentoSlidesToItsTarget) {
  module_builder m(4, 1);
  m.sample(1, {.name = "tone", .length = 1000, .loop_start = 0, .loop_len = 1000});
  m.cell(0, 0, 0, 1, 428, 0, 0);
  m.cell(0, 1, 0, 1, song_test::period_a2, 3, 50);
  m.cell(0, 2, 0, 0, 0, 3, 0);  // goes on with the remembered speed: already there
  song_player p(m.bytes());
  p.start_ticks(20);
  for (int t = 0; t < 6; ++t) p.tick();  // row 1 and its first tick
  const int32_t expected[] = {378, 328, 278, 254, 254, 254, 254};
  for (size_t t = 0; t < std::size(expected); ++t) {
    const channel_state c = p.channel(0);
    EXPECT_EQ(c.period, expected[t]) << "tick " << t;
    EXPECT_EQ(c.step, step_of(expected[t])) << "tick " << t;
    EXPECT_EQ(c.porta_target, 254);
    EXPECT_GT(c.pos, 0u);  // the note was not restarted
    p.tick();
  }
}

TEST(TickSequencer, SpeedZeroStopsTheRowsButNotTheEffects) {
  module_builder m(4, 1);
  m.sample(1, {.name = "tone", .length = 1000, .volume = 50, .loop_start = 0, .loop_len = 1000});
  m.cell(0, 0, 0, 1, 428, 10, 0x10);
  m.cell(0, 0, 1, 0, 0, 15, 0);
  m.cell(0, 1, 0, 0, 0, 12, 0);  // never read
  song_player p(m.bytes());
  p.start_ticks(20);
  for (int t = 0; t < 20; ++t) p.tick();
  EXPECT_EQ(p.state().row_offset, 4);
  EXPECT_EQ(p.state().tick_count, -20);
  EXPECT_EQ(p.channel(0).volume, 63);
}

TEST(TickSequencer, SecondCursorReturnsOnEveryTick) {
  module_builder m(4, 1);
  m.sample(1, {.name = "tone", .length = 5000, .loop_start = 0, .loop_len = 5000});
  m.cell(0, 0, 0, 1, 428, 8, 0);  // stretch at note 12 of the row: a slower pace
  m.cell(0, 1, 0, 0, 0, 8, 0);
  m.cell(0, 2, 0, 0, 0, 0, 0);
  song_player p(m.bytes());
  p.start_ticks(30);
  for (int t = 0; t < 12; ++t) {
    const channel_state c = p.channel(0);
    EXPECT_EQ(c.pos, c.stretch_pos) << t;
    EXPECT_EQ(c.ramp, 255) << t;
    EXPECT_EQ(c.stretch_step, step_of(856)) << t;
    p.tick();
  }
  EXPECT_EQ(p.channel(0).stretch_step, 0);  // row 2 ends it
  EXPECT_NE(p.channel(0).pos, p.channel(0).stretch_pos);
}

}  // namespace

namespace {

// Under the S directive the slide commands glide the step frame by frame
// instead of sliding the period tick by tick.
TEST(TickSequencer, GlideDirectiveTurnsSlidesIntoGlides) {
  module_builder m(4, 1);
  m.sample(1, {.name = "@S", .length = 5000, .loop_start = 0, .loop_len = 5000});
  m.cell(0, 0, 0, 1, 428, 0, 0);
  m.cell(0, 1, 0, 0, 0, 1, 10);  // glide up by 10 a frame
  song_player p(m.bytes());
  p.start_ticks(20);
  for (int t = 0; t < 6; ++t) p.tick();  // row 1 and its first tick
  int32_t step = p.channel(0).step;
  for (int t = 0; t < 3; ++t) {
    p.tick();
    const channel_state c = p.channel(0);
    EXPECT_EQ(c.period, 428);
    EXPECT_EQ(c.period_slide, -10);
    EXPECT_EQ(c.step, step + 20 * 10);
    step = c.step;
  }
}

}  // namespace
