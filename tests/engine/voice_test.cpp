// The voice pipeline case by case: interpolation, loops and ends, each
// directive stage, volume, crossfade, meter and send.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "call_context.h"
#include "convert.h"
#include "scene.h"
#include "voice_renderer.h"

namespace {

// One frame copied out of a mix_chunk, so that tests can index frames across chunk borders.
struct frame_sums {
  int32_t left, right, send;
};

// Song voices on a live (engine-order) block, mixed straight into sums.
struct song_bench {
  // The scene owns the arena that holds the block, the records and the sample data; records is an
  // address in it, not a pointer.
  scene s;
  uint32_t records = 0;
  uint32_t count = 0;

  explicit song_bench(const std::vector<channel_state>& voices) {
    count = static_cast<uint32_t>(voices.size());
    // The spare record keeps the allocation non-empty when the voice list is empty.
    records = s.memory.allocate(static_cast<uint32_t>(sizeof(channel_state)) * (count + 1));
    for (uint32_t j = 0; j < count; ++j) store_channel(s.memory, records + 128 * j, voices[j]);
    player_state& st = s.live();
    // The fields are set directly in the live block, with no byte exchange. Everything left at
    // zero is off, so echo_buf stays 0 unless a test sets it.
    std::memset(&st, 0, sizeof st);
    st.channels = records;
    st.num_channels = static_cast<uint16_t>(count);
    st.wave_table = s.put_wave_table();
    st.master_volume = 256;
  }
  channel_state& voice(uint32_t j = 0) { return s.records(records)[j]; }

  // Renders the frames in chunks, the last one taking the remainder, and returns them as one
  // sequence. The call context is begun anew here, so changes to the live block belong before mix.
  // Voice state stays in the records and can be inspected afterwards.
  std::vector<frame_sums> mix(uint32_t frames) {
    call_context call;
    begin_call(call, s.memory.space(), &s.live());
    std::vector<frame_sums> sums;
    for (uint32_t done = 0; done < frames; done += mix_chunk_frames) {
      const uint32_t n = frames - done < mix_chunk_frames ? frames - done : mix_chunk_frames;
      mix_chunk chunk;
      mix_song_voices(call, chunk, n);
      for (uint32_t k = 0; k < n; ++k) sums.push_back({chunk.left[k], chunk.right[k], chunk.send[k]});
    }
    return sums;
  }
};

// A voice over bytes whose mix_left is its value: volume 1, left gain 1,
// right gain 0, step 0 so that pos stays where it is put.
channel_state unit_voice(scene& s, const std::vector<int8_t>& bytes, uint32_t pos,
                         uint16_t loop_start = 0, uint16_t loop_len = 0) {
  // The voice's bounds come from bytes.size(), so one_frame must be given the same bytes again.
  channel_state v = voice_for(s.put_bytes(bytes, 1), static_cast<uint16_t>(bytes.size()), loop_start,
                              loop_len, 0);
  v.pos = pos;
  v.volume = 1;
  v.vol_left = 1;
  v.vol_right = 0;
  return v;
}

// One frame of one voice: mix_left, with the voice as it is afterwards.
int32_t one_frame(const channel_state& prepared, const std::vector<int8_t>& bytes,
                  channel_state* after = nullptr) {
  // The data address in prepared belongs to another scene's arena and has no meaning in this one,
  // hence the replacement below. It also means that a voice with null data cannot be tested
  // through this helper.
  song_bench bench({prepared});
  bench.voice().data = bench.s.put_bytes(bytes, 1);  // in the bench's own arena
  const int32_t left = bench.mix(1)[0].left;
  if (after != nullptr) *after = bench.voice();
  return left;
}

TEST(Voice, InterpolationRoundsEachProductDown) {
  // Rounding each product by itself shows in the odd cases. -128, -128 at 1 gives -128 + -1 =
  // -129, below either byte. 127, 127 at 516 gives 125 + 0, because 516 x 127 = 65532 falls just
  // short of 65536. 100, 0 at one half gives 32767 x 100 >> 16 = 49, while 0, 100 gives exactly
  // 50.
  const struct {
    int8_t a, b;
    uint32_t frac;
    int32_t value;
  } cases[] = {{127, 0, 0, 126},  {-128, 0, 0, -128}, {-128, -128, 1, -129}, {127, 127, 516, 125},
               {0, 100, 0x8000, 50}, {100, 0, 0x8000, 49}, {-1, -1, 0x8000, -2}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    scene s;
    // The two padding bytes keep index 1 inside the sample, so b is a real second tap and not the
    // end case.
    const std::vector<int8_t> bytes = {c.a, c.b, 0, 0};
    EXPECT_EQ(one_frame(unit_voice(s, bytes, c.frac), bytes), c.value)
        << int{c.a} << "," << int{c.b} << " at " << c.frac;
  }
}

TEST(Voice, SecondTapAtTheLastByte) {
  // Unlooped: the value fades with 65535 - frac alone; looping: the second
  // tap is the byte at loop_start.
  const std::vector<int8_t> bytes = {50, 0, 0, 100};
  scene s;
  EXPECT_EQ(one_frame(unit_voice(s, bytes, 3u << 16 | 0x8000), bytes), (32767 * 100) >> 16);
  // The byte at loop_start is 0 here, so looping adds nothing and the result is again 49. The next
  // sample has 50 there, which adds 25 and makes 74.
  EXPECT_EQ(one_frame(unit_voice(s, bytes, 3u << 16 | 0x8000, 1, 3), bytes),
            ((32767 * 100) >> 16) + 0);
  const std::vector<int8_t> looped = {0, 50, 0, 100};
  EXPECT_EQ(one_frame(unit_voice(s, looped, 3u << 16 | 0x8000, 1, 3), looped),
            ((32767 * 100) >> 16) + ((32768 * 50) >> 16));
  // Right after a wrap onto the last byte, too: loop 1..4, from 3.5 by 4.
  channel_state v = unit_voice(s, looped, 3u << 16 | 0x8000, 1, 3);
  // The step equals the loop length: 3.5 + 3 = 6.5 reaches the end at 4, and taking off 3 leads
  // back to 3.5. The second tap must then come from index 1, not from beyond the loop.
  v.step = 3 << 16;
  channel_state after;
  EXPECT_EQ(one_frame(v, looped, &after), ((32767 * 100) >> 16) + ((32768 * 50) >> 16));
  EXPECT_EQ(after.pos, 3u << 16 | 0x8000);
}

TEST(Voice, LoopsAndEnds) {
  // A position equal to end already counts as past it, and a loop_len of 2 or less means no loop.
  // Loop lengths come off until the position is below end: 13.5 + 9.5 = 23 goes to 19, 15 and then
  // 11, and 13.5 + 4.75 = 18.25 goes to 14.25 and then 10.25. The step of 32767 over a loop of 3
  // leaves 1, since 32767 = 3 x 10922 + 1.
  const struct {
    const char* what;
    uint16_t length, loop_start, loop_len;
    uint32_t pos;
    int32_t step;
    uint32_t pos_after;
    bool stops;
    uint32_t flags = 0;  // D leaves these small values as they are
  } cases[] = {
      {"unlooped end", 20, 0, 0, 19u << 16, 0x10000, 20u << 16, true},
      {"loop_len 2 plays once", 20, 5, 2, 19u << 16, 0x10000, 20u << 16, true},
      {"loop_len 3 loops", 20, 5, 3, 7u << 16, 0x10000, 5u << 16, false},
      {"step beyond the loop", 20, 10, 4, 13u << 16 | 0x8000, 0x98000, 11u << 16, false},
      {"step a little beyond the loop", 20, 10, 4, 13u << 16 | 0x8000, 0x4c000, 10u << 16 | 0x4000, false},
      {"step of exactly the loop", 20, 10, 4, 12u << 16, 0x40000, 12u << 16, false},
      {"step of half the space", 20, 0, 3, 0, 0x7fff0000, 1u << 16, false},
      {"below the end", 20, 0, 0, 18u << 16, 0x10000, 19u << 16, false},
      {"exactly one loop past the end", 20, 10, 4, 13u << 16, 0x50000, 10u << 16, false},
      {"D: unlooped end", 20, 0, 0, 19u << 16, 0x10000, 20u << 16, true, directive_drive},
      {"D: loop_len 3 loops", 20, 5, 3, 7u << 16, 0x10000, 5u << 16, false, directive_drive},
      {"D: exactly one loop past the end", 20, 10, 4, 13u << 16, 0x50000, 10u << 16, false, directive_drive},
      {"D: step a little beyond the loop", 20, 10, 4, 13u << 16 | 0x8000, 0x4c000, 10u << 16 | 0x4000, false, directive_drive},
      {"D: step of exactly the loop", 20, 10, 4, 12u << 16, 0x40000, 12u << 16, false, directive_drive},
  };
  for (const auto& c : cases) {
    scene s;
    std::vector<int8_t> bytes(c.length, 10);
    channel_state v = unit_voice(s, bytes, c.pos, c.loop_start, c.loop_len);
    v.step = c.step;
    v.flags = c.flags;
    // A value no case would produce, so that the clearing at a stop is visible.
    v.last_out = 1234;
    channel_state after;
    const int32_t left = one_frame(v, bytes, &after);
    EXPECT_EQ(after.pos, c.pos_after) << c.what;
    EXPECT_EQ(after.data == 0, c.stops) << c.what;
    if (c.stops) {
      EXPECT_EQ(left, 0) << c.what;
      EXPECT_EQ(after.last_out, 0) << c.what;
    } else {
      // A constant byte of 10 gives 9 at both fractions that occur: 9 + 0 at fraction 0, and 7 + 2
      // at 0x4000.
      EXPECT_EQ(left, 9) << c.what;
    }
  }
}

// Three runs from the same prepared record: the main cursor ends, the second cursor ends, the
// second cursor loops. v itself is never written by a run, so fields not set again keep their
// first values.
TEST(Voice, UnloopedEndKeepsDataWhileTheSecondCursorRuns) {
  scene s;
  const std::vector<int8_t> bytes(20, 10);
  channel_state v = unit_voice(s, bytes, 19u << 16);
  v.step = 0x10000;
  v.stretch_step = 0x100;
  v.stretch_pos = 3u << 16;
  v.last_out = 99;
  v.meter = 7;
  channel_state after;
  EXPECT_EQ(one_frame(v, bytes, &after), 0);
  // With stretch_step 0 the same end would have cleared data.
  EXPECT_NE(after.data, 0u);
  EXPECT_EQ(after.pos, 20u << 16);
  EXPECT_EQ(after.last_out, 0);
  EXPECT_EQ(after.meter, 0);  // updated from the running sum
  EXPECT_EQ(after.stretch_pos, (3u << 16) + 0x100);
  // The second cursor running off an unlooped end stops the voice at once.
  v.pos = 2u << 16;
  // 0x13ff80 + 0x100 = 0x140080 reaches position 20, the end. The voice stops before the main
  // cursor moves and before meter and last_out are written, which is why the prepared 7 and 99
  // survive.
  v.stretch_pos = 19u << 16 | 0xff80;
  EXPECT_EQ(one_frame(v, bytes, &after), 0);
  EXPECT_EQ(after.data, 0u);
  EXPECT_EQ(after.stretch_pos, 20u << 16);
  EXPECT_EQ(after.pos, 2u << 16);   // untouched
  EXPECT_EQ(after.last_out, 99);
  EXPECT_EQ(after.meter, 7);
  // Looping, it goes back by one loop length, once.
  v.loop_start = 4;
  v.loop_len = 6;
  // voice_for worked out end for an unlooped sample, so it has to be set by hand along with the
  // loop.
  v.end = 10;
  // Just below 10, plus 8, is just below 18; one loop length of 6 leaves just below 12, still
  // beyond end 10. A repeated subtraction would give a different result and fail here.
  v.stretch_pos = 9u << 16 | 0xff80;
  v.stretch_step = 0x80000;
  one_frame(v, bytes, &after);
  EXPECT_EQ(after.stretch_pos, (9u << 16 | 0xff80) + 0x80000 - (6u << 16));
}

// Each case runs one frame with step 0 on the first byte. The filter cases follow from state >> 8:
// 5000 gives 19 and 25500 gives 99. At the top turn sweep_pos reaches 0xff3f5c, so the coefficient
// is 255 and 101 comes out as 99. At the bottom turn it is 0xfe0c >> 16 = 0, so the state of 2560
// holds and gives 10.
TEST(Voice, DirectiveStages) {
  // Value before the stages: byte a at frac 0 gives a - 1 for a > 0, a for a <= 0.
  struct setup {
    const char* what;
    uint32_t flags;
    int8_t byte;
    // Runs after the default fields and the flags are set, so it can override either. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    void (*prepare)(channel_state&);
    int32_t value;
    void (*check)(const channel_state&);
  };
  // In the R cases value 10 against state 0 gives d = -2560, and the phase moves to table index 1,
  // which holds 131. Unshifted, -2560 x 131 >> 7 = -2620, and >> 8 rounds down to -11. Shifted by
  // 1 the entry is 65, giving -1300 and then -6. Only the low eight bits of res_shift count, so
  // 0x100 acts as 0 and 0x108 as 8.
  const setup cases[] = {
      {"A passes a jump of 32", directive_smooth, 33, [](channel_state&) {}, 32,
       [](const channel_state& v) { EXPECT_EQ(v.smooth_prev, 32); }},
      {"A halves a jump of 33", directive_smooth, 34, [](channel_state&) {}, 16,
       [](const channel_state& v) { EXPECT_EQ(v.smooth_prev, 16); }},
      {"A rounds down", directive_smooth, -33, [](channel_state&) {}, -17,
       [](const channel_state& v) { EXPECT_EQ(v.smooth_prev, -17); }},
      {"D limits 100", directive_drive, 101, [](channel_state&) {}, 64,
       [](const channel_state& v) { EXPECT_EQ(v.dist_acc, 64); }},
      {"D limits -100", directive_drive, -100, [](channel_state&) {}, -64,
       [](const channel_state& v) { EXPECT_EQ(v.dist_acc, -64); }},
      {"D starts from 0", directive_drive, 11, [](channel_state& v) { v.dist_acc = 60; }, 10,
       [](const channel_state& v) { EXPECT_EQ(v.dist_acc, 10); }},
      {"C coef 0 holds", directive_filter, 100, [](channel_state& v) { v.cutoff = 0; v.filter_state = 5000; }, 19,
       [](const channel_state& v) { EXPECT_EQ(v.filter_state, 5000); }},
      {"C coef 255 passes", directive_filter, 101, [](channel_state& v) { v.cutoff = 255; }, 99,
       [](const channel_state& v) { EXPECT_EQ(v.filter_state, 25500); }},
      {"W turns at the top", directive_filter | directive_sweep, 101,
       [](channel_state& v) { v.sweep_pos = 0xff0000 - 100; v.sweep_delta = 16320; v.sweep_speed = 16320; }, 99,
       [](const channel_state& v) { EXPECT_EQ(v.sweep_pos, 0xff3f5c); EXPECT_EQ(v.sweep_delta, -16320); }},
      {"W turns at the bottom", directive_filter | directive_sweep, 101,
       [](channel_state& v) { v.sweep_pos = 0x10000 + 500; v.sweep_delta = -1000; v.sweep_speed = 700; v.filter_state = 2560; }, 10,
       [](const channel_state& v) { EXPECT_EQ(v.sweep_pos, 0xfe0c); EXPECT_EQ(v.sweep_delta, 700); EXPECT_EQ(v.filter_state, 2560); }},
      {"W without C does nothing", directive_sweep, 101, [](channel_state& v) { v.sweep_pos = 5; v.sweep_delta = 9; }, 100,
       [](const channel_state& v) { EXPECT_EQ(v.sweep_pos, 5); }},
      {"R full strength", directive_filter | directive_wave, 11,
       [](channel_state& v) { v.cutoff = 0; v.res_shift = 0x100; v.res_speed = 0x10000; v.res_phase = 0; }, -11,
       [](const channel_state& v) { EXPECT_EQ(v.res_phase, 0x10000); EXPECT_EQ(v.filter_state, 0); }},
      {"R shift 1", directive_filter | directive_wave, 11,
       [](channel_state& v) { v.cutoff = 0; v.res_shift = 1; v.res_speed = 0x10000; }, -6,
       [](const channel_state&) {}},
      {"R shift 8 adds nothing", directive_filter | directive_wave, 11,
       [](channel_state& v) { v.cutoff = 0; v.res_shift = 8; v.res_speed = 0x10000; }, 0,
       [](const channel_state& v) { EXPECT_EQ(v.res_phase, 0x10000); }},
      {"R shift 0x108 adds nothing", directive_filter | directive_wave, 11,
       [](channel_state& v) { v.cutoff = 0; v.res_shift = 0x108; v.res_speed = 0x10000; }, 0,
       [](const channel_state&) {}},
      {"R without C does nothing", directive_wave, 11, [](channel_state& v) { v.res_speed = 5; }, 10,
       [](const channel_state& v) { EXPECT_EQ(v.res_phase, 0); }},
      {"flags clear dist_acc", directive_smooth, 11, [](channel_state& v) { v.dist_acc = 33; v.smooth_prev = 10; }, 10,
       [](const channel_state& v) { EXPECT_EQ(v.dist_acc, 0); }},
      {"no flags keep dist_acc", 0, 11, [](channel_state& v) { v.dist_acc = 33; }, 10,
       [](const channel_state& v) { EXPECT_EQ(v.dist_acc, 33); }},
      {"volume 0xC0 inverts", 0, 65, [](channel_state& v) { v.volume = static_cast<int8_t>(0xc0); }, -4096,
       [](const channel_state& v) { EXPECT_EQ(v.last_out, -4096); }},
  };
  for (const auto& c : cases) {
    scene s;
    const std::vector<int8_t> bytes = {c.byte, 0, 0, 0};
    channel_state v = unit_voice(s, bytes, 0);
    v.flags = c.flags;
    c.prepare(v);
    channel_state after;
    EXPECT_EQ(one_frame(v, bytes, &after), c.value) << c.what;
    // The expectations inside check carry no case name, so the trace adds it to their failure
    // messages.
    SCOPED_TRACE(c.what);
    c.check(after);
  }
}

TEST(Voice, GlideReachesItsTargetAndNeverPassesIt) {
  // A step that would pass the target lands on it: 0x10000 + 0x80 exceeds 0x10050, so the result
  // is 0x10050, and likewise downward to 0xffa0. A speed of 0 or a target already reached leaves
  // the step alone.
  const struct {
    int32_t step, target, speed, after;
  } cases[] = {{0x10000, 0x10100, 0x80, 0x10080}, {0x10000, 0x10050, 0x80, 0x10050},
               {0x10000, 0xff00, 0x80, 0xff80},   {0x10000, 0xffa0, 0x80, 0xffa0},
               {0x10000, 0x20000, 0, 0x10000},    {0x10000, 0x10000, 0x80, 0x10000}};
  for (const auto& c : cases) {
    scene s;
    const std::vector<int8_t> bytes(16, 20);
    channel_state v = unit_voice(s, bytes, 0);
    v.flags = directive_glide;
    v.step = c.step;
    v.glide_target = c.target;
    v.glide_speed = c.speed;
    channel_state after;
    EXPECT_EQ(one_frame(v, bytes, &after), 19);  // the value is not changed
    EXPECT_EQ(after.step, c.after) << std::hex << c.step << " toward " << c.target;
    EXPECT_EQ(after.pos, static_cast<uint32_t>(c.step));  // advanced by the old step
  }
}

TEST(Voice, CrossfadeLastsSixtyFourFrames) {
  scene s;
  channel_state v = unit_voice(s, std::vector<int8_t>(200, 41), 0);
  // Seventy frames at one byte each stay well inside the 200 bytes, so no end interferes with the
  // fade.
  v.step = 0x10000;
  v.ramp = 255;
  v.ramp_from = 1000;
  song_bench b({v});
  b.voice().data = b.s.put_bytes(std::vector<int8_t>(200, 41), 1);
  const std::vector<frame_sums> sums = b.mix(70);
  for (int k = 0; k < 64; ++k) {
    // The byte 41 has the value 40. Frame 0 gives 255 x 1000 >> 8 = 996; frame 63, with ramp 3,
    // gives (3000 + 252 x 40) >> 8 = 51.
    const int32_t ramp = 255 - 4 * k;
    EXPECT_EQ(sums[static_cast<size_t>(k)].left, (ramp * 1000 + (255 - ramp) * 40) >> 8) << k;
  }
  EXPECT_EQ(sums[64].left, 40);
  // The ramp stops at -1 because only a positive ramp is blended and lowered.
  EXPECT_EQ(b.voice().ramp, -1);
  EXPECT_EQ(b.voice().last_out, 40);
}

// The voices have the values 100 and -100, so the left sum runs from 20000 back to 0 and the right
// from 300 to 0. A meter taken from each voice alone would show a nonzero level for the second one
// as well.
TEST(Voice, MeterFollowsTheRunningLeftSum) {
  channel_state v = voice_for(0, 16, 0, 0, 0);
  v.volume = 1;
  v.vol_left = 200;
  v.vol_right = 3;
  v.meter = 55;
  song_bench b({v, v});
  b.voice(0).data = b.s.put_bytes(std::vector<int8_t>(16, 101), 1);
  b.voice(1).data = b.s.put_bytes(std::vector<int8_t>(16, -100), 1);
  const frame_sums sum = b.mix(1)[0];
  EXPECT_EQ(sum.left, 0);
  EXPECT_EQ(sum.right, 0);
  EXPECT_EQ(b.voice(0).meter, 1);  // 20000 >> 14
  EXPECT_EQ(b.voice(1).meter, 0);
}

TEST(Voice, SilentRecordsKeepTheirFields) {
  channel_state v = voice_for(0, 16, 0, 0, 0x10000);
  v.meter = 321;
  v.last_out = -77;
  v.flags = directive_drive;
  v.dist_acc = 12;
  song_bench b({v, v});
  // The two silent records differ only in their flags, and these decide whether dist_acc is
  // cleared.
  b.voice(1).flags = 0;
  const std::vector<frame_sums> sums = b.mix(3);
  for (const frame_sums& sum : sums) {
    EXPECT_EQ(sum.left, 0);
    EXPECT_EQ(sum.right, 0);
    EXPECT_EQ(sum.send, 0);
  }
  EXPECT_EQ(b.voice(0).meter, 321);
  EXPECT_EQ(b.voice(0).last_out, -77);
  EXPECT_EQ(b.voice(0).dist_acc, 0);  // the frame clear runs for a silent record too
  EXPECT_EQ(b.voice(1).dist_acc, 12);
  EXPECT_EQ(b.voice(0).pos, 0u);
  // A song without voices must still yield frames, all zero.
  song_bench none({});
  EXPECT_EQ(none.mix(2)[1].left, 0);
}

TEST(Voice, SongSendsEachRecordsTermShifted) {
  channel_state v = voice_for(0, 16, 0, 0, 0);
  v.volume = 1;
  v.vol_left = 100;
  v.vol_right = 27;
  v.echo_send = 32;
  channel_state quiet = v;
  quiet.echo_send = 0;
  // The third voice adds to left and right but not to the send, hence three shares there and two
  // here.
  song_bench b({v, v, quiet});
  for (uint32_t j = 0; j < 3; ++j) b.voice(j).data = b.s.put_bytes(std::vector<int8_t>(16, 11), 1);
  b.s.live().echo_buf = b.s.memory.allocate(200, 2);  // sends are mixed only with a ring
  b.s.live().echo_ticks = 1;
  b.s.live().tick_len = 100 << 8;
  const frame_sums sum = b.mix(1)[0];
  // Each record: value 10, left 1000, right 270: ((1270 >> 6) x 32) >> 5 = 19.
  EXPECT_EQ(sum.send, 2 * 19);
  EXPECT_EQ(sum.left, 3000);
  EXPECT_EQ(sum.right, 810);
}

// The preview through the callback: mode 1, playing, no echo.
struct preview_call {
  // Must be declared before record, whose initializer allocates from it. Tests write the voice
  // with store_preview at that address before the call.
  scene s;
  player_state st = song_start_state();
  uint32_t record = s.memory.allocate(sizeof(channel_state));
  preview_call() {
    st.mode = 1;
    st.preview = record;
    st.wave_table = s.put_wave_table();
  }
};

TEST(Preview, FixedGainAndSend) {
  preview_call p;
  channel_state v = voice_for(p.s.put_bytes(std::vector<int8_t>(16, 26), 1), 16, 0, 0, 0);
  // The byte 26 has the value 25, and 25 x 4 x 64 = 6400 goes to both sides. The output is 6400 >>
  // 4 = 400, and 400 x 16 >> 8 = 25.
  v.volume = 4;
  v.echo_send = 32;
  v.vol_left = 9;  // pan gains play no part in the preview
  p.st.master_volume = 16;  // output = mix_left / 16 x 16 / 256
  store_preview(p.s.memory, p.record, v);
  std::vector<int16_t> out(4);
  p.s.call(p.st, out.data(), 2);
  EXPECT_EQ(out[0], 6400 >> 4 >> 4);
  EXPECT_EQ(out[1], 6400 >> 4 >> 4);
  // The send: with a ring, 200 lands 34 positions back.
  preview_call q;
  // The second call uses its own arena, so the sample has to be stored there again.
  v.data = q.s.put_bytes(std::vector<int8_t>(16, 26), 1);
  store_preview(q.s.memory, q.record, v);
  q.st.echo_buf = q.s.memory.allocate(100, 2);
  q.st.echo_ticks = 1;
  q.st.tick_len = 100 << 8;
  // 34 - 34 is position 0, the first cell. The send is (12800 >> 6) x 32 >> 5 = 200.
  q.st.echo_pos = 34;
  q.st.echo_feedback = 0;
  q.s.call(q.st, out.data(), 1);
  EXPECT_EQ(q.s.memory.as<int16_t>(q.st.echo_buf)[0], 200);
  const channel_state back = load_preview(q.s.memory, q.record);
  // Unlike the song form, the preview writes neither meter nor last_out.
  EXPECT_EQ(back.meter, 0);
  EXPECT_EQ(back.last_out, 0);
}

TEST(Preview, NullDataIsSilentAndStaysNull) {
  preview_call p;
  channel_state v = voice_for(0, 16, 0, 0, 0x10000);
  // The flag makes the frame clear of dist_acc observable, as it comes before the test for null
  // data.
  v.flags = directive_drive;
  v.dist_acc = 5;
  store_preview(p.s.memory, p.record, v);
  std::vector<int16_t> out(8, 3);
  p.s.call(p.st, out.data(), 4);
  EXPECT_EQ(out, std::vector<int16_t>(8, 0));
  const channel_state back = load_preview(p.s.memory, p.record);
  EXPECT_EQ(back.data, 0u);
  EXPECT_EQ(back.pos, 0u);
  EXPECT_EQ(back.dist_acc, 0);
}

TEST(Preview, UnloopedEndStopsWithoutLastOut) {
  preview_call p;
  channel_state v = voice_for(p.s.put_bytes(std::vector<int8_t>(8, 50), 1), 8, 0, 0, 0x30000);
  v.last_out = 444;
  // In the song form a running second cursor would keep data set at the end; here data must become
  // null all the same.
  v.stretch_step = 0x10000;  // ignored by the preview
  store_preview(p.s.memory, p.record, v);
  std::vector<int16_t> out(2 * 5);
  p.s.call(p.st, out.data(), 5);
  const channel_state back = load_preview(p.s.memory, p.record);
  EXPECT_EQ(back.data, 0u);
  EXPECT_EQ(back.pos, 8u << 16);
  EXPECT_EQ(back.last_out, 444);
  EXPECT_EQ(back.stretch_pos, 0u);
  // Samples are interleaved, so even indexes are the left side: out[2] is frame 1 and out[8] is
  // frame 4.
  EXPECT_NE(out[0], 0);  // frames at 3 and 6
  EXPECT_NE(out[2], 0);
  EXPECT_EQ(out[4], 0);  // 9 is past the end
  EXPECT_EQ(out[8], 0);
  // The exchange happens also for a call without frames.
  std::vector<uint8_t> before(p.s.memory.at(p.record), p.s.memory.at(p.record) + 128);
  // The bytes must match exactly, so whatever the call converts on the way in has to be converted
  // back on the way out, even with nothing to render.
  p.s.call(p.st, out.data(), 0);
  EXPECT_EQ(std::memcmp(before.data(), p.s.memory.at(p.record), 128), 0);
}

}  // namespace
