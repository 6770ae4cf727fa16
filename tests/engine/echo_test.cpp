// The echo and output stage: gains and clamps, ring positions, the feedback
// neighbour, sends on even positions, and rings that change length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "call_context.h"
#include "output_stage.h"
#include "reference.h"
#include "scene.h"

namespace {

// A call context over a ring of len positions (len 0: no echo).
struct stage_bench {
  std::vector<int16_t> ring;
  call_context call;

  // One 16-bit cell serves two positions, so len / 2 + 1 cells cover an odd length too: 101
  // positions use cells 0 to 50. Cell i starts at 100 + i, which makes each cell distinct.
  stage_bench(int32_t len, int32_t pos, int32_t feedback, int32_t master) {
    std::memset(&call, 0, sizeof call);
    ring.resize(static_cast<size_t>(len / 2 + 1));
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<int16_t>(100 + i);
    call.echo_ring = len > 0 ? ring.data() : nullptr;
    call.echo_len = len;
    call.echo_pos = pos;
    call.echo_feedback = feedback;
    call.master_volume = master;
  }
  // Frames of {left, right, send}, in runs of at most a chunk.
  std::vector<int16_t> run(const std::vector<std::array<int32_t, 3>>& sums) {
    std::vector<int16_t> out(2 * sums.size());
    for (size_t done = 0; done < sums.size(); done += mix_chunk_frames) {
      const size_t n = std::min<size_t>(mix_chunk_frames, sums.size() - done);
      mix_chunk chunk;
      for (size_t k = 0; k < n; ++k) {
        chunk.left[k] = sums[done + k][0];
        chunk.right[k] = sums[done + k][1];
        chunk.send[k] = sums[done + k][2];
      }
      // call keeps echo_pos and the ring between chunks, so a long run goes on where the last
      // chunk stopped.
      output_frames(call, chunk, out.data() + 2 * done, static_cast<uint32_t>(n));
    }
    return out;
  }
};

// The rule is the mix >> 4, times master with the low 32 bits kept, >> 8, then the clamp. For 256
// and 2147483647, 134217727 * 256 leaves 0xffffff00, which is -256, and >> 8 gives -1. The shifts
// round down, so 256 x -17 gives -2.
TEST(OutputStage, GainAndClamp) {
  const struct {
    int32_t master, mix, out;
  } cases[] = {{256, 16000, 1000},   {256, 640000, 32765}, {256, -640000, -32765}, {32768, 1600, 12800},
               {32768, -16, -128},   {0, 99999, 0},        {65535, 16, 255},       {256, -17, -2},
               {256, 524224, 32764}, {256, 524256, 32765},
               {256, 2147483647, -1},  // the product keeps its low 32 bits
               {65535, -16, -256}};
  for (const auto& c : cases) {
    stage_bench b(0, 0, 0, c.master);
    // The first frame carries the sum on the left and the second on the right, so sound leaking to
    // the other side shows in out[1]. The send of 5 has no ring to go to.
    const std::vector<int16_t> out = b.run({{c.mix, 0, 5}, {0, c.mix, 5}});
    EXPECT_EQ(out[0], c.out) << c.master << " x " << c.mix;
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[3], c.out) << c.master << " x " << c.mix;
  }
  EXPECT_EQ(clamp_sample(-32766), -32765);
  EXPECT_EQ(clamp_sample(32766), 32765);
  EXPECT_EQ(clamp_sample(-32765), -32765);
}

// Position p uses cell p / 2, the neighbour is position p + 2 and the right side reads p - 32,
// both wrapped by len. For p 98 of 100 these are cell 49, position 0 in cell 0 and position 66 in
// cell 33. The send goes one cell behind the right one, here 32.
TEST(OutputStage, RingPositions) {
  const struct {
    const char* what;
    int32_t len, pos;
    size_t send_cell;      // cell that receives the send, or none
    bool sends;
    size_t feedback_cell;  // cell(p), fed back when p is even
    size_t neighbour;      // cell(j)
    size_t right_cell;     // cell(p - 32)
    int32_t pos_after;
  } cases[] = {
      {"odd p", 100, 99, 0, false, 49, 0, 33, 0},
      {"neighbour wraps", 100, 98, 32, true, 49, 0, 33, 99},
      {"p at 0", 100, 0, 33, true, 0, 1, 34, 1},
      {"odd length, last position", 101, 100, 33, true, 50, 0, 34, 0},
      {"q odd after wrap", 100, 33, 0, false, 16, 0, 0, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stage_bench b(c.len, c.pos, 128, 256);
    const std::vector<int16_t> ring = b.ring;
    const std::vector<int16_t> out = b.run({{0, 0, 1000}});
    std::vector<int16_t> want = ring;
    if (c.sends) want[c.send_cell] = static_cast<int16_t>(want[c.send_cell] + 1000);
    if (c.pos % 2 == 0) {
      // A feedback of 128 halves the sum of the two cells. With p at 0 they hold 100 and 101, and
      // 128 * 201 >> 8 is 100.
      want[c.feedback_cell] =
          static_cast<int16_t>((128 * (want[c.feedback_cell] + want[c.neighbour])) >> 8);
    }
    EXPECT_EQ(b.ring, want);
    // With no direct sound and a master of 256, the output is twice the cell. The left side reads
    // its cell after the feedback has rewritten it: for p 98 the cell becomes 124, so out[0] is
    // 248.
    EXPECT_EQ(out[0], 2 * want[c.feedback_cell]);
    EXPECT_EQ(out[1], 2 * want[c.right_cell]);
    EXPECT_EQ(b.call.echo_pos, c.pos_after);
  }
}

TEST(OutputStage, CellsStayInRange) {
  // A feedback of 600 is above 256, so without the clamp the cells would grow on each pass, on top
  // of sends far beyond 16 bits. The 300 frames go round the 64 positions more than four times.
  stage_bench b(64, 0, 600, 256);
  std::vector<std::array<int32_t, 3>> sums(300, {0, 0, 2000000});
  b.run(sums);
  for (int16_t c : b.ring) {
    EXPECT_LE(c, 32765);
    EXPECT_GE(c, -32765);
  }
  sums.assign(300, {0, 0, -2000000});
  b.run(sums);
  for (int16_t c : b.ring) EXPECT_GE(c, -32765);
}

// Idle and preview calls against the model, through rings whose length
// changes between calls (tick_len moves echo_len), in calls of any size.
TEST(OutputStage, RingLengthsThatShrinkAndGrow) {
  for (int style = 0; style < 3; ++style) {
    const uint32_t call_size = style == 0 ? 1 : style == 1 ? 37 : 4096;
    scene s;
    player_state st = song_start_state();
    st.mode = 0;
    st.echo_ticks = 2;
    const uint32_t ring_bytes = 2 * 400 + 2;
    st.echo_buf = s.memory.allocate(ring_bytes, 2);
    std::vector<int16_t> model_ring(ring_bytes / 2);
    std::mt19937 rng(99);
    for (auto& c : model_ring) c = static_cast<int16_t>(std::uniform_int_distribution<int>(-9000, 9000)(rng));
    std::memcpy(s.memory.at(st.echo_buf), model_ring.data(), ring_bytes);
    st.echo_pos = 351;
    st.echo_feedback = 140;
    ref::stage model;
    model.ring = &model_ring;
    model.pos = st.echo_pos;
    model.feedback = st.echo_feedback;
    // Ticks of 200, 60, 61 (odd length 61 x 2 = 122... lengths 400, 120, 122), 170 frames.
    const int32_t ticks[] = {200, 60, 61, 170, 17};
    for (int32_t tick : ticks) {
      // The low 8 bits are a fraction of a frame and must not lengthen the ring: two ticks of 200
      // and 127/256 frames still give 400 positions.
      st.tick_len = tick << 8 | 0x7f;
      model.len = 2 * tick;
      const int32_t old_pos = model.pos;
      const std::vector<int16_t> ring_before = model_ring;
      const uint32_t frames = 900;
      std::vector<int16_t> got(2 * frames), want(2 * frames);
      for (uint32_t done = 0; done < frames; done += call_size) {
        const uint32_t n = frames - done < call_size ? frames - done : call_size;
        s.call(st, got.data() + 2 * done, n);
      }
      for (uint32_t f = 0; f < frames; ++f) model.frame(nullptr, want.data() + 2 * f);
      ASSERT_EQ(got, want) << "tick " << tick << " calls of " << call_size;
      EXPECT_EQ(st.echo_pos, model.pos);
      ASSERT_EQ(std::memcmp(s.memory.at(st.echo_buf), model_ring.data(), ring_bytes), 0);
      // The rounds start at positions 351, 51, 111, 35 and 255, so only the last one, with 34
      // positions, begins beyond its ring. Cells from 128 up must then stay as they were.
      if (old_pos >= model.len) {
        // A shorter ring touches no position above the old one.
        for (size_t cell = static_cast<size_t>(old_pos) / 2 + 1; cell < model_ring.size(); ++cell) {
          EXPECT_EQ(model_ring[cell], ring_before[cell]) << cell;
        }
      }
    }
  }
}

TEST(OutputStage, IdleRingOfZerosIsSilentAndAdvances) {
  scene s;
  player_state st = song_start_state();
  st.mode = 0;
  st.echo_ticks = 1;
  st.tick_len = 100 << 8;
  st.echo_buf = s.memory.allocate(100, 2);
  st.echo_pos = 90;
  std::vector<int16_t> out(2 * 25, 7);
  s.call(st, out.data(), 25);
  EXPECT_EQ(out, std::vector<int16_t>(50, 0));
  // 90 + 25 passes the end at 100 and goes on from 0, which gives 15.
  EXPECT_EQ(st.echo_pos, 15);
  // Turning the echo off freezes ring and position.
  st.echo_buf = 0;
  s.call(st, out.data(), 25);
  EXPECT_EQ(st.echo_pos, 15);
}

TEST(OutputStage, EchoOutsideItsLimitsIsLeftAlone) {
  // echo_len below 34 or a negative echo_pos: the call runs without echo.
  const struct {
    // The length is tick_frames times ticks, so the rows give 33, 30, a valid 100 with a negative
    // position, 0 and -200.
    int32_t tick_frames, ticks, pos;
  } cases[] = {{33, 1, 0}, {10, 3, 0}, {100, 1, -1}, {100, 0, 0}, {100, -2, 0}};
  for (const auto& c : cases) {
    scene s;
    player_state st = song_start_state();
    st.mode = 0;
    st.echo_ticks = c.ticks;
    st.tick_len = c.tick_frames << 8;
    st.echo_buf = s.memory.allocate(400, 2);
    // No cell is 0, so an echo that was read would be heard in out, and a write would change these
    // bytes.
    for (uint32_t i = 0; i < 400; ++i) s.memory.at(st.echo_buf)[i] = static_cast<uint8_t>(i);
    st.echo_pos = c.pos;
    std::vector<int16_t> out(2 * 50, 7);
    s.call(st, out.data(), 50);
    EXPECT_EQ(out, std::vector<int16_t>(100, 0));
    // A negative position is not corrected either; it comes back as -1.
    EXPECT_EQ(st.echo_pos, c.pos);
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(s.memory.at(st.echo_buf)[i], static_cast<uint8_t>(i));
  }
}

}  // namespace
