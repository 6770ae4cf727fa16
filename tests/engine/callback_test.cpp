// The stream callback: capture, the choice of path, the render copy and the
// common tail.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scene.h"

namespace {

// A block that plays a song with no voices and no tick boundary in reach, so
// that a song-mode call writes silence; all in host values.
player_state quiet_song(scene& s) {
  player_state st = song_start_state();
  st.tick_acc = 0;
  // Tick lengths count 1/256 frames, so this is 8388607 frames, far beyond the few hundred that a
  // call here renders.
  st.tick_len = 0x7fffff00;
  st.tick_count = 1000;
  st.num_channels = 0;
  st.preview = s.memory.allocate(sizeof(channel_state));  // all 0: silent
  return st;
}

// Interleaved left and right values spread over the 16-bit range. Both multipliers are odd, so
// neither side repeats a value within 65536 frames. Frame 0 is {-32768, -32691} and frame 1 is
// {-24849, 6502}.
std::vector<int16_t> patterned(uint32_t frames) {
  std::vector<int16_t> b(2 * frames);
  for (uint32_t f = 0; f < frames; ++f) {
    b[2 * f] = static_cast<int16_t>(static_cast<int32_t>((f * 7919u) & 0xffffu) - 32768);
    b[2 * f + 1] = static_cast<int16_t>(static_cast<int32_t>((f * 104729u + 77u) & 0xffffu) - 32768);
  }
  return b;
}

// The byte the render copy should hold for frame f. Each side is shifted down to -64..63, so the
// sum stays within -128..126 and fits a signed byte. Frame 1 of patterned gives -49 + 12 = -37,
// stored as 219.
uint8_t copy_byte(const std::vector<int16_t>& b, uint32_t f) {
  return static_cast<uint8_t>((b[2 * f] >> 9) + (b[2 * f + 1] >> 9));
}

TEST(Callback, CaptureStoresHighBytesUntilTheBufferIsFull) {
  const struct {
    int32_t start;
    uint32_t n;
    uint32_t stored;
  } cases[] = {{59990, 100, 10}, {59999, 4, 1}, {0, 3, 3}, {100, 0, 0}};
  for (const auto& c : cases) {
    scene s;
    player_state st = quiet_song(s);
    st.capture_buf = s.memory.allocate(60000);
    st.capture_count = c.start;
    // The high bytes are -128, 127, 1, -1 and 0. The low byte is dropped without rounding, so -1
    // stays -1 and 0x00ff becomes 0.
    const std::vector<int16_t> input = {-32768, 0x7fff, 0x0100, -1, 0x00ff};
    std::vector<int16_t> buffer(2 * 100, 0);
    // Capture counts single values, not stereo pairs: n values give up to n bytes, so only the
    // first n entries are filled.
    for (uint32_t i = 0; i < c.n; ++i) buffer[i] = input[i % input.size()];
    const std::vector<int16_t> before = buffer;
    store_player_state(s.memory, s.state, st);
    std::vector<uint8_t> block_before(s.memory.at(s.state), s.memory.at(s.state) + sizeof st);
    EXPECT_EQ(main_callback_in(s.memory.space(), s.state, 0, buffer.data(), c.n), 0);
    const player_state after = load_player_state(s.memory, s.state);
    EXPECT_EQ(after.capture_count, c.start + static_cast<int32_t>(c.stored));
    for (uint32_t i = 0; i < c.stored; ++i) {
      EXPECT_EQ(static_cast<int8_t>(s.memory.at(st.capture_buf)[static_cast<uint32_t>(c.start) + i]),
                static_cast<int8_t>(input[i % input.size()] >> 8));
    }
    EXPECT_EQ(buffer, before);
    // Nothing else in the block changed: no exchange, no callback_flag.
    player_state expect = st;
    expect.capture_count = after.capture_count;
    store_player_state(s.memory, s.state, expect);
    EXPECT_EQ(std::memcmp(block_before.data() + 20, s.memory.at(s.state) + 20, sizeof st - 20), 0);
  }
}

TEST(Callback, PlaysNormallyOnceCaptureHasEnded) {
  scene s;
  player_state st = quiet_song(s);
  st.mode = 0;
  st.capture_buf = s.memory.allocate(60000);
  st.capture_count = 59990;
  std::vector<int16_t> buffer(200, 5);
  // This call stores the last 10 bytes and returns without rendering, although 90 of its values
  // did not fit. Only the next call, which finds the count at 60000, takes the normal path, sets
  // callback_flag and writes zeros over the 5s.
  s.call(st, buffer.data(), 100);
  EXPECT_EQ(st.capture_count, 60000);
  EXPECT_EQ(st.callback_flag, 0);
  EXPECT_EQ(buffer[0], 5);
  s.call(st, buffer.data(), 100);
  EXPECT_EQ(st.callback_flag, 1);
  EXPECT_EQ(buffer[0], 0);
}

TEST(Callback, OnlyTheLowSixteenBitsOfFrameCountCount) {
  const struct {
    uint32_t frame_count;
    uint32_t written;
  } cases[] = {{65536, 0}, {65537, 1}, {0, 0}, {3, 3}, {0x10002, 2}};
  for (const auto& c : cases) {
    scene s;
    player_state st = quiet_song(s);
    st.mode = 0;  // idle without echo: zeros
    // The buffer holds 8 frames, so a call that took all 32 bits of 65536 would run far past it.
    // The 9s that remain mark where writing stopped.
    std::vector<int16_t> buffer(2 * 8, 9);
    s.call(st, buffer.data(), c.frame_count);
    for (uint32_t i = 0; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], i < 2 * c.written ? 0 : 9) << c.frame_count << " value " << i;
    }
    EXPECT_EQ(st.callback_flag, 1);
  }
}

// Mode 0 gives silence whatever playing is. A mode above 0 renders only while playing is nonzero
// and otherwise leaves the buffer as it came, as a negative mode does. The render copy depends on
// mode alone: it runs from mode 2 up, playing or not.
TEST(Callback, PathTableWithRenderCopy) {
  enum result { silence, untouched };
  const struct {
    uint16_t playing;
    int8_t mode;
    result frames;
    bool copies;
  } rows[] = {
      {0, 0, silence, false},     {1, 0, silence, false},     {1, 1, silence, false},
      {1, 2, silence, true},      {1, 3, silence, true},      {1, 4, silence, true},
      {1, 127, silence, true},    {0, 1, untouched, false},   {0, 2, untouched, true},
      {0, 3, untouched, true},    {0, 127, untouched, true},  {1, -1, untouched, false},
      {0, -1, untouched, false},  {1, -128, untouched, false}, {7, 2, silence, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "playing " << row.playing << " mode " << int{row.mode});
    scene s;
    player_state st = quiet_song(s);
    st.playing = row.playing;
    st.mode = row.mode;
    st.render_buf = s.memory.allocate(60001);
    st.render_pos = 5;
    // A step of 2 over 40 frames takes frames 0, 2, ..., 38, which is 20 bytes and moves
    // render_pos from 5 to 25.
    st.render_step = 2;
    st.echo_pos = 17;  // no echo: stays
    const uint32_t n = 40;
    std::vector<int16_t> buffer = patterned(n);
    const std::vector<int16_t> before = buffer;
    const player_state host_before = st;
    s.call(st, buffer.data(), n);
    if (row.frames == untouched) {
      EXPECT_EQ(buffer, before);
    } else {
      EXPECT_EQ(buffer, std::vector<int16_t>(2 * n, 0));
    }
    EXPECT_EQ(st.callback_flag, 1);
    EXPECT_EQ(st.echo_pos, 17);
    EXPECT_EQ(st.render_pos, row.copies ? 25 : 5);
    const uint8_t* copy = s.memory.at(st.render_buf);
    for (uint32_t k = 0; k < 20; ++k) {
      // The copy is taken after the path has run, so it is compared with the buffer as it stands
      // now: zeros after a silent path, the pattern after an untouched one. Rows without a copy
      // keep the zeros of the fresh allocation.
      const uint8_t want = row.copies ? copy_byte(buffer, 2 * k) : 0;
      ASSERT_EQ(copy[5 + k], want) << "byte " << k;
    }
    // Everything else comes back in host order as it was.
    player_state expect = host_before;
    expect.callback_flag = 1;
    expect.render_pos = st.render_pos;
    if (row.mode >= 2 && row.playing != 0) {
      expect.tick_acc = st.tick_acc;  // the song path moves the tick
    }
    EXPECT_EQ(std::memcmp(&expect, &st, sizeof st), 0);
  }
}

TEST(Callback, RenderCopyStrideAndEnd) {
  const struct {
    int32_t pos;
    int32_t step;
    uint32_t n;
    int32_t pos_after;
    // The copy ends once index 60000 is written, or at once if pos already lies past it. Then
    // render_buf becomes 0, even when this call stored nothing.
    bool ended;
    uint32_t stored;  // bytes from pos on
  } cases[] = {
      {0, 3, 512, 171, false, 171},       // frames 0, 3, ..., 510
      {60000, 1, 2, 60001, true, 1},      // index 60000 is the last
      {59990, 0, 1, 60001, true, 11},     // a step of 0 repeats frame 0 until the end
      {60001, 1, 4, 60001, true, 0},
      {0, 1, 0, 0, false, 0},
      {7, -1, 10, 8, false, 1},           // a step below 0 never leaves the buffer
      {7, 1000, 10, 8, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " step " << c.step << " n " << c.n);
    scene s;
    player_state st = quiet_song(s);
    st.playing = 0;  // nothing rendered: the copy reads the buffer as it came
    // Kept apart because render_buf in the state is 0 after the end, while the stored bytes are
    // still read below.
    const uint32_t target = s.memory.allocate(60001);
    st.render_buf = target;
    st.render_pos = c.pos;
    st.render_step = c.step;
    std::vector<int16_t> buffer = patterned(c.n == 0 ? 1 : c.n);
    s.call(st, buffer.data(), c.n);
    EXPECT_EQ(st.render_pos, c.pos_after);
    EXPECT_EQ(st.render_buf, c.ended ? 0u : target);
    const uint8_t* copy = s.memory.at(target);
    for (uint32_t k = 0; k < c.stored; ++k) {
      const uint32_t frame = c.step == 0 ? 0 : k * static_cast<uint32_t>(c.step);
      ASSERT_EQ(copy[static_cast<uint32_t>(c.pos) + k], copy_byte(buffer, frame)) << "byte " << k;
    }
    // The byte after the last stored one must still be 0. When pos + stored is 60001, that index
    // lies outside the allocation, so the check is skipped.
    if (c.pos + static_cast<int32_t>(c.stored) <= 60000) {
      EXPECT_EQ(copy[static_cast<uint32_t>(c.pos) + c.stored], 0);
    }
  }
}

TEST(Callback, RenderCopyStrideRestartsEveryCall) {
  scene s;
  player_state st = quiet_song(s);
  st.playing = 0;
  st.render_buf = s.memory.allocate(60001);
  st.render_pos = 0;
  st.render_step = 3;
  std::vector<int16_t> buffer = patterned(5);
  // Each call of 5 frames at step 3 takes frames 0 and 3. A stride carried over would start the
  // second call at frame 1, because the next multiple of 3 in the joined stream is 6.
  s.call(st, buffer.data(), 5);
  s.call(st, buffer.data(), 5);
  EXPECT_EQ(st.render_pos, 4);
  const uint8_t* copy = s.memory.at(st.render_buf);
  EXPECT_EQ(copy[2], copy_byte(buffer, 0));
  EXPECT_EQ(copy[3], copy_byte(buffer, 3));
}

TEST(Callback, ReservedBytesKeepTheirValues) {
  scene s;
  player_state st = quiet_song(s);
  auto* bytes = reinterpret_cast<uint8_t*>(&st);
  const struct {
    size_t offset, size;
  } reserved[] = {{0, 8}, {32, 4}, {40, 16}, {68, 4}, {96, 4}, {104, 4}, {112, 4},
                  {120, 4}, {136, 4}, {144, 8}, {164, 2}, {170, 60}, {231, 1}};
  for (const auto& r : reserved) {
    // Neighbouring marks differ, so swapped or shifted bytes show up as well as cleared ones.
    for (size_t i = 0; i < r.size; ++i) bytes[r.offset + i] = static_cast<uint8_t>(0xa0 + r.offset + i);
  }
  const player_state marked = st;
  std::vector<int16_t> buffer(2 * 64);
  for (int mode : {0, 1, 2, 3, -5}) {
    st.mode = static_cast<int8_t>(mode);
    s.call(st, buffer.data(), 64);
  }
  for (const auto& r : reserved) {
    EXPECT_EQ(std::memcmp(bytes + r.offset, reinterpret_cast<const uint8_t*>(&marked) + r.offset, r.size), 0)
        << "reserved at " << r.offset;
  }
}

}  // namespace
