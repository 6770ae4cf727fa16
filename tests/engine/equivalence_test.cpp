// The chunked renderer against the frame-by-frame model: random voices of
// every kind, rendered in calls of many sizes, must give the same frames, the
// same records and the same echo ring, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "call_context.h"
#include "convert.h"
#include "mix_terms.h"
#include "output_stage.h"
#include "reference.h"
#include "scene.h"
#include "song_path.h"
#include "voice_lanes.h"
#include "voice_renderer.h"
#include "word_lanes.h"

namespace {

struct world {
  scene s;
  uint32_t records = 0;
  uint32_t ring = 0;
  uint32_t preview = 0;
  std::vector<channel_state> model_records;
  std::vector<int16_t> model_ring;
  ref::stage model_stage;
  uint32_t wave = 0;
};

int32_t pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// A voice of a random kind: plain or with directives, looping or not, with a
// crossfade or a second cursor, at ordinary or extreme steps.
channel_state random_voice(std::mt19937& rng, scene& s) {
  const uint16_t length = static_cast<uint16_t>(pick(rng, 1, 3) == 1 ? pick(rng, 1, 8) : pick(rng, 16, 3000));
  std::vector<int8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<int8_t>(pick(rng, -128, 127));
  if (pick(rng, 0, 5) == 0) std::fill(bytes.begin(), bytes.end(), static_cast<int8_t>(pick(rng, 0, 1) ? 127 : -128));
  const uint32_t data = s.put_bytes(bytes, 1);
  uint16_t loop_start = 0, loop_len = 0;
  const int kind = pick(rng, 0, 3);
  if (kind >= 2 && length >= 3) {
    loop_len = static_cast<uint16_t>(pick(rng, 3, length));
    loop_start = static_cast<uint16_t>(pick(rng, 0, length - loop_len));
  } else if (kind == 1) {
    loop_len = static_cast<uint16_t>(pick(rng, 0, 2));
  }
  int32_t step;
  switch (pick(rng, 0, 5)) {
    case 0: step = pick(rng, 0, 0x3000); break;
    case 1: step = pick(rng, 0x10000, 0x90000); break;
    case 2: step = pick(rng, 0x100000, 0x2000000); break;  // beyond most loops
    case 3: step = -pick(rng, 1, 0x20000); break;
    default: step = pick(rng, 0x4000, 0x20000); break;
  }
  channel_state v = voice_for(data, length, loop_start, loop_len, step);
  v.pos = static_cast<uint32_t>(pick(rng, 0, (v.end > 0 ? v.end - 1 : 0))) << 16 |
          static_cast<uint32_t>(pick(rng, 0, 0xffff));
  v.volume = static_cast<int8_t>(pick(rng, 0, 4) == 0 ? pick(rng, -128, 127) : pick(rng, 0, 64));
  v.vol_left = static_cast<uint16_t>(pick(rng, 0, 3) == 0 ? pick(rng, 0, 65535) : pick(rng, 0, 64));
  v.vol_right = static_cast<uint16_t>(pick(rng, 0, 3) == 0 ? pick(rng, 0, 65535) : pick(rng, 0, 64));
  v.echo_send = pick(rng, 0, 1) ? pick(rng, 0, 32) : 0;
  v.last_out = pick(rng, -8000, 8000);
  v.meter = static_cast<uint16_t>(pick(rng, 0, 65535));
  if (pick(rng, 0, 2) == 0) {
    v.ramp = pick(rng, 0, 1) ? 255 : pick(rng, -3, 300);
    v.ramp_from = pick(rng, -20000, 20000);
  }
  if (pick(rng, 0, 3) == 0) {
    v.stretch_step = pick(rng, -0x8000, 0x30000);
    v.stretch_pos = static_cast<uint32_t>(pick(rng, 0, v.end + 2)) << 16;
  }
  if (pick(rng, 0, 1)) {
    v.flags = static_cast<uint32_t>(pick(rng, 1, 63));
    v.smooth_prev = pick(rng, -200, 200);
    v.glide_target = pick(rng, 0, 0x40000);
    v.glide_speed = pick(rng, 0, 0x800);
    v.dist_acc = pick(rng, -100, 100);
    v.cutoff = pick(rng, 0, 255);
    v.filter_state = pick(rng, -40000, 40000);
    v.res_shift = static_cast<uint32_t>(pick(rng, 0, 9)) | (pick(rng, 0, 1) ? 0x100u : 0u);
    v.res_speed = pick(rng, 0, 0x80000);
    v.res_phase = pick(rng, -0x7fffffff, 0x7fffffff);
    v.sweep_pos = pick(rng, 0, 0x1000000);
    v.sweep_delta = pick(rng, -20000, 20000);
    v.sweep_speed = pick(rng, 0, 20000);
  }
  if (pick(rng, 0, 9) == 0) v.data = 0;
  // Bytes the engine never touches.
  v.reserved_124[0] = static_cast<uint8_t>(pick(rng, 0, 255));
  v.reserved_124[1] = static_cast<uint8_t>(pick(rng, 0, 255));
  v.reserved_127 = static_cast<uint8_t>(pick(rng, 0, 255));
  v.porta_target = pick(rng, -1000, 1000);
  v.period = pick(rng, 0, 2000);
  return v;
}

// Fills w with voices (song form) and an echo ring; the block is left in
// engine order in memory, as during a call.
void build(world& w, std::mt19937& rng, uint32_t voices, bool echo,
           channel_state (*make_voice)(std::mt19937&, scene&)) {
  w.wave = w.s.put_wave_table();
  w.records = w.s.memory.allocate(static_cast<uint32_t>(sizeof(channel_state)) * (voices + 1));
  for (uint32_t j = 0; j < voices; ++j) {
    const channel_state v = make_voice(rng, w.s);
    store_channel(w.s.memory, w.records + 128 * j, v);
    w.model_records.push_back(v);
  }
  player_state& st = w.s.live();
  std::memset(&st, 0, sizeof st);
  st.channels = w.records;
  st.num_channels = static_cast<uint16_t>(voices);
  st.wave_table = w.wave;
  st.master_volume = static_cast<uint16_t>(pick(rng, 0, 2) == 0 ? pick(rng, 0, 65535) : 256);
  st.tick_len = pick(rng, 34, 400) << 8 | pick(rng, 0, 255);
  st.echo_ticks = 1;
  if (echo) {
    const int32_t len = st.tick_len >> 8;
    w.ring = w.s.memory.allocate(static_cast<uint32_t>(len + 2), 2);
    w.model_ring.resize(static_cast<size_t>(len / 2 + 1));
    for (auto& c : w.model_ring) c = static_cast<int16_t>(pick(rng, -32765, 32765));
    std::memcpy(w.s.memory.at(w.ring), w.model_ring.data(), w.model_ring.size() * 2);
    st.echo_buf = w.ring;
    st.echo_pos = pick(rng, 0, len - 1);
    st.echo_feedback = pick(rng, 0, 3) == 0 ? pick(rng, -600, 600) : pick(rng, 0, 200);
    w.model_stage.ring = &w.model_ring;
    w.model_stage.len = len;
    w.model_stage.pos = st.echo_pos;
    w.model_stage.feedback = st.echo_feedback;
  }
  w.model_stage.master = st.master_volume;
}

// Call sizes: all 1, all 37, all 4096, or a random mix.
std::vector<uint32_t> cuts(std::mt19937& rng, uint32_t total, int style) {
  std::vector<uint32_t> sizes;
  while (total > 0) {
    uint32_t n = style == 0 ? 1 : style == 1 ? 37 : style == 2 ? 4096 : static_cast<uint32_t>(pick(rng, 0, 70));
    if (n > total) n = total;
    sizes.push_back(n);
    total -= n;
  }
  return sizes;
}

void expect_same_records(world& w, uint32_t voices, const char* what) {
  for (uint32_t j = 0; j < voices; ++j) {
    const channel_state got = load_channel(w.s.memory, w.records + 128 * j);
    const channel_state& want = w.model_records[j];
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << what << ": record " << j << " pos " << got.pos << "/" << want.pos << " step " << got.step
        << "/" << want.step << " meter " << got.meter << "/" << want.meter << " last_out "
        << got.last_out << "/" << want.last_out << " data " << got.data << "/" << want.data;
  }
}

// Renders total frames of w's song voices in calls cut by style and checks
// frames, records, echo position and ring against the model.
void expect_song_matches_model(world& w, std::mt19937& rng, uint32_t voices, bool echo,
                               uint32_t total, int style) {
  std::vector<int16_t> got(2 * total), want(2 * total);
  uint32_t done = 0;
  for (uint32_t n : cuts(rng, total, style)) {
    call_context call;
    begin_call(call, w.s.memory.space(), &w.s.live());
    render_song_frames(call, got.data() + 2 * done, n);
    w.s.live().echo_pos = call.echo_pos;
    done += n;
  }
  for (uint32_t f = 0; f < total; ++f) {
    const ref::sums sum = ref::song_frame(w.s.memory, w.model_records.data(), voices, w.s.memory.at(w.wave));
    w.model_stage.frame(&sum, want.data() + 2 * f);
  }
  for (uint32_t i = 0; i < 2 * total; ++i) ASSERT_EQ(got[i], want[i]) << "value " << i;
  expect_same_records(w, voices, "song");
  if (echo) {
    EXPECT_EQ(w.s.live().echo_pos, w.model_stage.pos);
    EXPECT_EQ(std::memcmp(w.s.memory.at(w.ring), w.model_ring.data(), w.model_ring.size() * 2), 0);
  }
}

// rounds songs of fewest to 8 voices made by make_voice, with and without
// echo, up to longest frames each, against the model.
void expect_random_songs_match_model(uint32_t seed, int rounds, int32_t fewest, int32_t longest,
                                     channel_state (*make_voice)(std::mt19937&, scene&)) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    world w;
    const uint32_t voices = static_cast<uint32_t>(pick(rng, fewest, 8));
    const bool echo = pick(rng, 0, 1) == 1;
    build(w, rng, voices, echo, make_voice);
    const uint32_t total = static_cast<uint32_t>(pick(rng, 1, longest));
    SCOPED_TRACE("round " + std::to_string(round));
    expect_song_matches_model(w, rng, voices, echo, total, round % 4);
  }
}

TEST(ChunkedRenderer, MatchesFrameByFrameModelInAnyCallSizes) {
  expect_random_songs_match_model(12345, 120, 0, 3000, random_voice);
}

// A plain voice (no directive, no second cursor), the kind the desktop
// renders in lanes: short and long loops, steps below, near and above one
// loop length, positions near the end, and volume, gains and send level
// over their whole ranges (gains of 32768 and more, sends of any value).
channel_state random_plain_voice(std::mt19937& rng, scene& s) {
  const uint16_t length = static_cast<uint16_t>(pick(rng, 0, 2) == 0 ? pick(rng, 1, 40) : pick(rng, 41, 5000));
  std::vector<int8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<int8_t>(pick(rng, -128, 127));
  const uint32_t data = s.put_bytes(bytes, 1);
  uint16_t loop_start = 0, loop_len = 0;
  if (pick(rng, 0, 3) != 0 && length >= 3) {
    loop_len = static_cast<uint16_t>(pick(rng, 0, 1) ? pick(rng, 3, std::min<int32_t>(length, 64)) : pick(rng, 3, length));
    loop_start = static_cast<uint16_t>(pick(rng, 0, length - loop_len));
  }
  const int32_t loop_step = loop_len << 16;
  int32_t step;
  switch (pick(rng, 0, 4)) {
    case 0: step = pick(rng, 0, 0xffff); break;            // below a byte a frame
    case 1: step = pick(rng, 0x10000, 0x40000); break;
    case 2: step = loop_step + pick(rng, -2, 2); break;    // at one loop length
    case 3: step = pick(rng, 0, 0x7fffffff); break;        // any
    default: step = pick(rng, 0x3000, 0xc000); break;
  }
  if (step < 0) step = 0;
  const bool whole_bytes = pick(rng, 0, 3) == 0;  // positions that land on end exactly
  if (whole_bytes) step &= ~0xffff;
  channel_state v = voice_for(data, length, loop_start, loop_len, step);
  const int32_t last = v.end > 0 ? v.end - 1 : 0;
  v.pos = static_cast<uint32_t>(pick(rng, pick(rng, 0, 1) ? 0 : std::max(0, last - 40), last)) << 16 |
          (whole_bytes ? 0u : static_cast<uint32_t>(pick(rng, 0, 0xffff)));
  if (pick(rng, 0, 9) == 0) v.pos += static_cast<uint32_t>(pick(rng, 1, 3 * loop_len + 2)) << 16;  // beyond end
  const int8_t volumes[] = {64, -128, 127, 1, 0};
  v.volume = static_cast<int8_t>(pick(rng, 0, 1) ? volumes[pick(rng, 0, 4)] : pick(rng, -128, 127));
  // Gains at the edges of 16 bits, alone and times a volume of 64 or -128.
  const uint16_t edges[] = {0, 1, 255, 256, 511, 512, 32767, 32768, 65535};
  const auto gain = [&] {
    switch (pick(rng, 0, 3)) {
      case 0: return static_cast<uint16_t>(pick(rng, 0, 65535));
      case 1: return edges[pick(rng, 0, 8)];
      default: return static_cast<uint16_t>(pick(rng, 0, 128));
    }
  };
  v.vol_left = gain();
  v.vol_right = gain();
  const int send_kind = pick(rng, 0, 2);
  v.echo_send = send_kind == 0 ? 0 : send_kind == 1 ? pick(rng, 1, 32) : pick(rng, INT32_MIN, INT32_MAX);
  v.last_out = pick(rng, -8000, 8000);
  v.meter = static_cast<uint16_t>(pick(rng, 0, 65535));
  if (pick(rng, 0, 4) == 0) {
    v.ramp = pick(rng, -3, 255);
    v.ramp_from = pick(rng, -20000, 20000);
  }
  return v;
}

TEST(PlainRunsInLanes, MatchTheFrameByFrameModel) {
  expect_random_songs_match_model(2024, 400, 1, 1500, random_plain_voice);
}

// A plain voice in a short loop, the kind whose runs the desktop gathers
// from the loop laid out: loops of 3 to 48 bytes at the end of samples of
// any length up to the longest (where the position's sum may pass 2^32),
// steps from none to one loop length, volume 0 (whose positions alone are
// walked) and now and then a record whose loop_start is not end - loop_len
// (taken the frame-by-frame way).
channel_state random_short_loop_voice(std::mt19937& rng, scene& s) {
  const uint16_t loop_len = static_cast<uint16_t>(pick(rng, 3, 48));
  const uint16_t length = static_cast<uint16_t>(
      pick(rng, 0, 3) == 0 ? pick(rng, 65535 - 40, 65535) : pick(rng, loop_len, loop_len + 300));
  std::vector<int8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<int8_t>(pick(rng, -128, 127));
  const uint32_t data = s.put_bytes(bytes, 1);
  const uint16_t loop_start = static_cast<uint16_t>(
      pick(rng, 0, 3) == 0 ? pick(rng, 0, length - loop_len) : length - loop_len);
  const int32_t loop_step = loop_len << 16;
  int32_t step;
  switch (pick(rng, 0, 3)) {
    case 0: step = pick(rng, 0, 0xffff); break;
    case 1: step = pick(rng, 0x1000, 0x8000); break;
    case 2: step = loop_step - pick(rng, 0, 2); break;
    default: step = pick(rng, 0, loop_step); break;
  }
  channel_state v = voice_for(data, length, loop_start, loop_len, step);
  if (pick(rng, 0, 5) == 0) v.loop_start = static_cast<uint16_t>(pick(rng, 0, v.end - 1));
  const uint32_t in_loop = static_cast<uint32_t>(pick(rng, v.end - loop_len, v.end - 1));
  v.pos = (pick(rng, 0, 3) == 0 ? static_cast<uint32_t>(pick(rng, 0, v.end - 1)) : in_loop) << 16 |
          static_cast<uint32_t>(pick(rng, 0, 0xffff));
  v.volume = static_cast<int8_t>(pick(rng, 0, 3) == 0 ? 0 : pick(rng, -128, 127));  // 0: positions alone
  v.vol_left = static_cast<uint16_t>(pick(rng, 0, 1) ? pick(rng, 0, 65535) : pick(rng, 0, 64));
  v.vol_right = static_cast<uint16_t>(pick(rng, 0, 1) ? pick(rng, 0, 65535) : pick(rng, 0, 64));
  v.echo_send = pick(rng, 0, 1) ? pick(rng, 0, 32) : 0;
  return v;
}

// The output stage without an echo on runs of any length (the desktop
// takes blocks of 32 and 16 frames in lanes, the rest one by one) against
// the rule frame by frame: each sum >> 4 through master_volume and the
// clamp. Sums of any size (the product keeps its low 32 bits) and near the
// clamp's bounds, master volumes over their range.
TEST(OutputStage, GainOfRunsMatchesTheRule) {
  std::mt19937 rng(808);
  const int32_t volumes[] = {0, 1, 255, 256, 257, 32768, 65535};
  for (int round = 0; round < 1500; ++round) {
    call_context call;
    std::memset(&call, 0, sizeof call);
    const int32_t master = round % 3 == 0 ? volumes[round / 3 % 7] : pick(rng, 0, 65535);
    call.master_volume = master;
    const uint32_t frames = static_cast<uint32_t>(pick(rng, 1, mix_chunk_frames));
    mix_chunk sums;
    for (uint32_t k = 0; k < mix_chunk_frames; ++k) {
      int32_t* const both[] = {&sums.left[k], &sums.right[k]};
      for (int32_t* v : both) {
        switch (pick(rng, 0, 2)) {
          case 0: *v = pick(rng, INT32_MIN, INT32_MAX); break;
          case 1: *v = pick(rng, -1000000, 1000000); break;
          default: *v = (32765 + pick(rng, -2, 2)) * 4096 / std::max(master, 1) * (pick(rng, 0, 1) ? 1 : -1); break;
        }
      }
      sums.send[k] = pick(rng, INT32_MIN, INT32_MAX);
    }
    std::vector<int16_t> out(2 * mix_chunk_frames + 2, 77);
    output_frames(call, sums, out.data(), frames);
    for (uint32_t f = 0; f < frames; ++f) {
      ASSERT_EQ(out[2 * f], output_value(master, sums.left[f] >> 4)) << "round " << round << " frame " << f;
      ASSERT_EQ(out[2 * f + 1], output_value(master, sums.right[f] >> 4)) << "round " << round << " frame " << f;
    }
    ASSERT_EQ(out[2 * frames], 77) << "round " << round << ": a value past the run";
  }
}

// Every pass 2 by hand that this build's processor version has: the 16-byte
// lanes where there are vectors at all, the 32-byte ones with AVX2, the
// AVX-512 pass with AVX-512.
using pass_two = void (*)(const tap_pairs&, const lane_voice&, mix_chunk&, bool, uint32_t, uint32_t);
struct pass_two_form {
  const char* name;
  pass_two run;
};

template <uint32_t Bytes>
void word_lanes_pass(const tap_pairs& taps, const lane_voice& voice, mix_chunk& sums, bool store,
                     uint32_t first, uint32_t last) {
  if (store) {
    mix_word_lanes<Bytes, true>(taps, voice, sums, first, last);
  } else {
    mix_word_lanes<Bytes, false>(taps, voice, sums, first, last);
  }
}

std::vector<pass_two_form> passes_by_hand() {
  std::vector<pass_two_form> forms;
#if defined(MIX_WORD_LANES)
  forms.push_back({"16-byte lanes", word_lanes_pass<16>});
#endif
#if defined(MIX_WORD_LANES) && defined(__AVX2__)
  forms.push_back({"32-byte lanes", word_lanes_pass<32>});
#endif
#if defined(MIX_PAIRS_BY_WORDS) && defined(__AVX512BW__)
  forms.push_back({"AVX-512 by words", [](const tap_pairs& taps, const lane_voice& voice, mix_chunk& sums,
                                          bool store, uint32_t first, uint32_t last) {
                     if (store) {
                       mix_tap_pairs_by_words<true>(taps, voice, sums, first, last);
                     } else {
                       mix_tap_pairs_by_words<false>(taps, voice, sums, first, last);
                     }
                   }});
#endif
  return forms;
}

// Pass 2 over some blocks of a chunk against pass 2 over the whole chunk,
// the pairs outside the blocks 0 (as a run leaves them): the same sums in
// the blocks, and outside them the sums as they were (added to: the whole
// chunk adds 0 there; set: the whole chunk sets 0 there, which the run
// leaves to whoever set them). In every version's tests, and each pass 2
// by hand that the version has beside it.
TEST(PlainRunsInLanes, PassTwoOverSomeBlocksMatchesTheWholeChunk) {
  std::mt19937 rng(2112);
  constexpr uint32_t blocks = mix_chunk_frames / lane_block;
  for (int round = 0; round < 2000; ++round) {
    const uint32_t first = lane_block * static_cast<uint32_t>(pick(rng, 0, blocks - 1));
    const uint32_t last = lane_block * static_cast<uint32_t>(pick(rng, static_cast<int32_t>(first / lane_block) + 1, blocks));
    tap_pairs taps{};
    for (uint32_t k = first; k < last; ++k) taps.pairs[k] = static_cast<uint16_t>(pick(rng, 0, 65535));
    const int32_t gains[] = {0, 1, 255, 32767, 32768, 65535};
    const lane_voice voice = {static_cast<uint16_t>(pick(rng, 0, 65535)),
                              static_cast<uint16_t>(pick(rng, 0, 65535)),
                              pick(rng, -128, 127),
                              pick(rng, 0, 1) ? gains[pick(rng, 0, 5)] : pick(rng, 0, 65535),
                              pick(rng, 0, 1) ? gains[pick(rng, 0, 5)] : pick(rng, 0, 128),
                              pick(rng, 0, 1) ? 0 : pick(rng, INT32_MIN, INT32_MAX)};
    mix_chunk start;
    for (uint32_t k = 0; k < mix_chunk_frames; ++k) {
      start.left[k] = pick(rng, INT32_MIN, INT32_MAX);
      start.right[k] = pick(rng, INT32_MIN, INT32_MAX);
      start.send[k] = pick(rng, INT32_MIN, INT32_MAX);
    }
    const bool store = round % 2 == 0;
    mix_chunk whole = start;
    std::vector<mix_chunk> some(1, start);
    if (store) {
      mix_tap_pairs<true>(taps, voice, whole, 0, mix_chunk_frames);
      mix_tap_pairs<true>(taps, voice, some[0], first, last);
    } else {
      mix_tap_pairs<false>(taps, voice, whole, 0, mix_chunk_frames);
      mix_tap_pairs<false>(taps, voice, some[0], first, last);
    }
    for (const pass_two_form& form : passes_by_hand()) {
      some.push_back(start);
      form.run(taps, voice, some.back(), store, first, last);
    }
    for (size_t form = 0; form < some.size(); ++form) {
      for (uint32_t k = 0; k < mix_chunk_frames; ++k) {
        const bool inside = k >= first && k < last;
        const mix_chunk& want = inside ? whole : start;
        ASSERT_TRUE(some[form].left[k] == want.left[k] && some[form].right[k] == want.right[k] &&
                    some[form].send[k] == want.send[k])
            << "round " << round << " form " << form << " blocks " << first << ".." << last
            << " frame " << k;
        if (!inside && store) {
          ASSERT_TRUE(whole.left[k] == 0 && whole.right[k] == 0 && whole.send[k] == 0);
        }
      }
    }
  }
}

// Each pass 2 by hand against the loop it specialises, on random
// chunks of pairs (the pairs 0 among them) and voices of every form: narrow
// gains and wide ones (32768 and more, read as signed), sends of any level,
// sums set and added to (wrapping at 2^32).
TEST(PlainRunsInLanes, ByWordsMatchTheLoop) {
  const std::vector<pass_two_form> forms = passes_by_hand();
  if (forms.empty()) GTEST_SKIP() << "no pass 2 by hand in this build";
  std::mt19937 rng(21);
  const int32_t gain_edges[] = {0, 1, 255, 256, 32767, 32768, 65535};
  for (int round = 0; round < 4000; ++round) {
    tap_pairs taps{};
    const int zeros = pick(rng, 0, 3);
    for (auto& pair : taps.pairs) {
      pair = zeros == 0 && pick(rng, 0, 3) == 0 ? 0 : static_cast<uint16_t>(pick(rng, 0, 65535));
    }
    const auto gain = [&] {
      return pick(rng, 0, 2) == 0 ? gain_edges[pick(rng, 0, 6)]
                                  : pick(rng, 0, 1) ? pick(rng, 0, 128) : pick(rng, 0, 65535);
    };
    const int level_kind = pick(rng, 0, 2);
    const lane_voice voice = {static_cast<uint16_t>(pick(rng, 0, 65535)),
                              static_cast<uint16_t>(pick(rng, 0, 65535)),
                              pick(rng, -128, 127),
                              gain(),
                              gain(),
                              level_kind == 0   ? 0
                              : level_kind == 1 ? pick(rng, 1, 32)
                                                : pick(rng, INT32_MIN, INT32_MAX)};
    mix_chunk start;
    for (uint32_t k = 0; k < mix_chunk_frames; ++k) {
      start.left[k] = pick(rng, INT32_MIN, INT32_MAX);
      start.right[k] = pick(rng, INT32_MIN, INT32_MAX);
      start.send[k] = pick(rng, INT32_MIN, INT32_MAX);
    }
    mix_chunk loop = start;
    const bool store = round % 2 == 0;
    if (store) {
      mix_tap_pairs<true>(taps, voice, loop, 0, mix_chunk_frames);
    } else {
      mix_tap_pairs<false>(taps, voice, loop, 0, mix_chunk_frames);
    }
    for (const pass_two_form& form : forms) {
      mix_chunk by_hand = start;
      form.run(taps, voice, by_hand, store, 0, mix_chunk_frames);
      ASSERT_EQ(std::memcmp(&loop, &by_hand, sizeof loop), 0)
          << form.name << ", round " << round << " volume " << voice.volume << " gains "
          << voice.gain_left << ", " << voice.gain_right << " level " << voice.level;
    }
  }
}

#if defined(MIX_WORD_LANES)
// The two products' high halves by bytes (the page's and arm64's pass 2)
// against the 32-bit products, for every weight and every tap of one of
// them, the other from a table, eight weights at once.
TEST(WordLanes, WeightedByBytes) {
  using words = word_lanes<16>::words;
  const auto high = [](int32_t x, int32_t y) { return x * y >> 16; };
  const int32_t others[] = {-128, -1, 0, 1, 127, 77};
  for (int32_t tap = -128; tap <= 127; ++tap) {
    for (const int32_t other : others) {
      for (int32_t weight = -32768; weight <= 32767; weight += 8) {
        const words w = static_cast<int16_t>(weight) + __builtin_convertvector(word_lanes<16>::index, words);
        const words first = weighted_by_bytes(w, words{} + static_cast<int16_t>(tap), words{} + static_cast<int16_t>(other));
        const words second = weighted_by_bytes(w, words{} + static_cast<int16_t>(other), words{} + static_cast<int16_t>(tap));
        for (int32_t j = 0; j < 8; ++j) {
          const int32_t x = weight + j;
          if (first[j] != high(~x, tap) + high(x, other) || second[j] != high(~x, other) + high(x, tap)) {
            FAIL() << "weight " << x << " taps " << tap << ", " << other;
          }
        }
      }
    }
  }
}
#endif

#if defined(PAIRS_BY_WINDOWS)
// Pass 1 by blocks of 8, 16 and 32 frames from one window (the page's and
// arm64's) against the pairs one by one: steps up to each one's most, from
// any fraction, with the window at the data's end as well as at the byte.
TEST(PlainRunsInLanes, WindowBlocksMatchOneByOne) {
  std::mt19937 rng(1616);
  std::vector<int8_t> data(300);
  for (auto& byte : data) byte = static_cast<int8_t>(pick(rng, -128, 127));
  const uint32_t end = static_cast<uint32_t>(data.size());
  for (int round = 0; round < 4000; ++round) {
    const uint32_t blocks = 1u << (round % 3);  // 1, 2 or 4
    const uint32_t most = max_window_step(8 * blocks);
    const uint32_t step = round % 7 == 0 ? most : static_cast<uint32_t>(pick(rng, 1, static_cast<int32_t>(most)));
    const uint32_t count = static_cast<uint32_t>(pick(rng, 1, static_cast<int32_t>(mix_chunk_frames)));
    // Every frame's second tap below end.
    const uint64_t room = (static_cast<uint64_t>(end - 1) << 16) - 1 - static_cast<uint64_t>(step) * count;
    if (room >= (static_cast<uint64_t>(end - 1) << 16)) continue;
    const uint32_t p = static_cast<uint32_t>(pick(rng, 0, static_cast<int32_t>(room)));
    std::vector<uint16_t> want(count), got(count + tap_pairs_beyond);
    ASSERT_EQ(pairs_one_by_one(data.data(), p, step, want.data(), count), p + count * step);
    const uint32_t after =
        blocks == 4   ? pairs_by_window_blocks<4>(data.data(), p, step, end, got.data(), count)
        : blocks == 2 ? pairs_by_window_blocks<2>(data.data(), p, step, end, got.data(), count)
                      : pairs_by_window_blocks<1>(data.data(), p, step, end, got.data(), count);
    ASSERT_EQ(after, p + count * step);
    for (uint32_t j = 0; j < count; ++j) {
      ASSERT_EQ(got[j], want[j]) << "round " << round << " step " << step << " from " << p << " frame " << j;
    }
  }
}
#endif

TEST(PlainRunsInLanes, ShortLoopsMatchTheFrameByFrameModel) {
  expect_random_songs_match_model(4711, 300, 1, 2000, random_short_loop_voice);
}

TEST(ChunkedRenderer, PreviewMatchesFrameByFrameModelInAnyCallSizes) {
  std::mt19937 rng(777);
  for (int round = 0; round < 120; ++round) {
    world w;
    const bool echo = pick(rng, 0, 1) == 1;
    build(w, rng, 0, echo, random_voice);
    const channel_state v = random_voice(rng, w.s);
    w.preview = w.s.memory.allocate(sizeof(channel_state));
    store_preview(w.s.memory, w.preview, v);
    channel_state model = v;
    player_state& st = w.s.live();
    st.preview = w.preview;
    st.mode = 1;
    st.playing = 1;
    st.capture_count = 60000;
    player_state host = st;
    convert_all(&host);  // the block between calls
    std::memcpy(&st, &host, sizeof host);
    const uint32_t total = static_cast<uint32_t>(pick(rng, 1, 2000));
    std::vector<int16_t> got(2 * total), want(2 * total);
    uint32_t done = 0;
    for (uint32_t n : cuts(rng, total, round % 4)) {
      main_callback_in(w.s.memory.space(), w.s.state, 0, got.data() + 2 * done, n);
      done += n;
    }
    for (uint32_t f = 0; f < total; ++f) {
      const ref::sums sum = ref::preview_frame(w.s.memory, model, w.s.memory.at(w.wave));
      w.model_stage.frame(&sum, want.data() + 2 * f);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    for (uint32_t i = 0; i < 2 * total; ++i) ASSERT_EQ(got[i], want[i]) << "value " << i;
    const channel_state back = load_preview(w.s.memory, w.preview);
    EXPECT_EQ(std::memcmp(&back, &model, sizeof back), 0);
    if (echo) {
      EXPECT_EQ(load_player_state(w.s.memory, w.s.state).echo_pos, w.model_stage.pos);
      EXPECT_EQ(std::memcmp(w.s.memory.at(w.ring), w.model_ring.data(), w.model_ring.size() * 2), 0);
    }
  }
}

// A plain voice whose data are the arena's last bytes: the desktop reads
// sample bytes 16 at a time, and every read must stay inside the data (the
// sanitizer build checks each access).
channel_state voice_at_arena_end(std::mt19937& rng, scene& s) {
  channel_state v = random_plain_voice(rng, s);
  const uint32_t length = v.length;
  const uint32_t filler = s.memory.capacity() - s.memory.used() - length;
  s.memory.allocate(filler, 1);
  const uint32_t data = s.memory.allocate(length, 1);
  std::memcpy(s.memory.at(data), s.memory.at(v.data), length);
  v.data = data;
  return v;
}

TEST(PlainRunsInLanes, ReadNothingPastTheData) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    world w;
    build(w, rng, 1, false, voice_at_arena_end);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_song_matches_model(w, rng, 1, false, static_cast<uint32_t>(pick(rng, 1, 600)), round % 4);
  }
}

}  // namespace
