// Speed of the engine's hot paths: the voice pipeline per voice-frame (plain
// and with every directive) and the echo and output stage per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arena.h"
#include "call_context.h"
#include "output_stage.h"
#include "records.h"
#include "song_path.h"
#include "voice_renderer.h"

namespace {

constexpr uint32_t frames_per_call = 1024;

struct bench_world {
  arena memory{1u << 22};
  uint32_t state = memory.allocate(sizeof(player_state));
  uint32_t records = 0;
  call_context call;

  // loop: 0 for loops of 3000 bytes and more at 0.5 to 1.0 bytes a frame;
  // else loops of that many bytes at the end of each sample, at 0.19 to
  // 0.4 bytes a frame (the steps of the notes most songs play).
  bench_world(uint32_t voices, uint32_t flags, bool echo, uint32_t loop = 0) {
    std::mt19937 rng(7);
    std::vector<uint8_t> wave(256);
    for (auto& b : wave) b = static_cast<uint8_t>(rng());
    const uint32_t wave_at = memory.allocate(256);
    std::memcpy(memory.at(wave_at), wave.data(), 256);
    records = memory.allocate(128 * voices);
    for (uint32_t j = 0; j < voices; ++j) {
      const uint16_t length = static_cast<uint16_t>(4000 + 1000 * j);
      const uint32_t data = memory.allocate(length, 1);
      for (uint32_t i = 0; i < length; ++i) memory.at(data)[i] = static_cast<uint8_t>(rng());
      channel_state v = channel_start_record(j, voices);
      v.data = data;
      v.length = length;
      v.loop_start = static_cast<uint16_t>(loop == 0 ? 1000 : length - loop);
      v.loop_len = static_cast<uint16_t>(length - v.loop_start);
      v.end = length;
      v.step = static_cast<int32_t>(loop == 0 ? 0x8000 + 0x1234 * j : 0x3000 + 0x700 * j);
      v.pos = static_cast<uint32_t>(v.loop_start) << 16;
      v.volume = 48;
      v.echo_send = echo ? 16 : 0;
      v.flags = flags;
      v.cutoff = 200;
      v.glide_target = v.step + 0x4000;
      v.glide_speed = 1;
      v.res_speed = 0x3000;
      v.res_shift = 1;
      v.sweep_speed = 3000;
      v.sweep_delta = 3000;
      v.sweep_pos = 0x100000;
      store_channel(memory, records + 128 * j, v);
    }
    player_state& st = *memory.as<player_state>(state);
    std::memset(&st, 0, sizeof st);
    st.channels = records;
    st.num_channels = static_cast<uint16_t>(voices);
    st.wave_table = wave_at;
    st.master_volume = 256;
    st.tick_len = 882 << 8;
    st.echo_ticks = 3;
    st.echo_feedback = 120;
    st.echo_buf = echo ? memory.allocate(3 * 882 + 2, 2) : 0;
    begin_call(call, memory.space(), &st);
  }
};

// ns per voice-frame of the voice pipeline alone (no output stage): voices
// voices with these directive flags, looping loop bytes from the loop's
// start (0: a long sample).
void voice_frames(benchmark::State& state, uint32_t voices, uint32_t flags, uint32_t loop = 0) {
  bench_world w(voices, flags, false, loop);
  mix_chunk sums;
  for (auto _ : state) {
    for (uint32_t done = 0; done < frames_per_call; done += mix_chunk_frames) {
      mix_song_voices(w.call, sums, mix_chunk_frames);
      benchmark::DoNotOptimize(sums);
    }
  }
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames_per_call * voices,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainVoice(benchmark::State& state) {
  voice_frames(state, static_cast<uint32_t>(state.range(0)), 0);
}
void BM_EveryDirectiveVoice(benchmark::State& state) {
  voice_frames(state, static_cast<uint32_t>(state.range(0)), 0x3f);
}
// 4 plain voices looping range(0) bytes.
void BM_ShortLoopVoice(benchmark::State& state) {
  const auto loop = static_cast<uint32_t>(state.range(0));
  state.SetLabel(std::to_string(loop) + "-byte loops");
  voice_frames(state, 4, 0, loop);
}

// ns per frame of the echo and output stage.
void BM_OutputStage(benchmark::State& state) {
  const bool echo = state.range(0) != 0;
  bench_world w(0, 0, echo);
  mix_chunk sums;
  std::mt19937 rng(3);
  for (uint32_t k = 0; k < mix_chunk_frames; ++k) {
    sums.left[k] = static_cast<int32_t>(rng() % 400000) - 200000;
    sums.right[k] = static_cast<int32_t>(rng() % 400000) - 200000;
    sums.send[k] = static_cast<int32_t>(rng() % 4000) - 2000;
  }
  std::vector<int16_t> out(2 * frames_per_call);
  mix_chunk work;
  for (auto _ : state) {
    for (uint32_t done = 0; done < frames_per_call; done += mix_chunk_frames) {
      work = sums;  // the stage uses its sums up
      output_frames(w.call, work, out.data() + 2 * done, mix_chunk_frames);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames_per_call,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A whole song chunk: voices, echo and output stage, per output frame.
void BM_SongFrames(benchmark::State& state) {
  const uint32_t voices = static_cast<uint32_t>(state.range(0));
  bench_world w(voices, 0, state.range(1) != 0);
  std::vector<int16_t> out(2 * frames_per_call);
  for (auto _ : state) {
    render_song_frames(w.call, out.data(), frames_per_call);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames_per_call,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PlainVoice)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_EveryDirectiveVoice)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_ShortLoopVoice)->Arg(8)->Arg(64)->Arg(3000);
BENCHMARK(BM_OutputStage)->Arg(0)->Arg(1);
BENCHMARK(BM_SongFrames)->Args({4, 0})->Args({4, 1})->Args({8, 1});

}  // namespace

BENCHMARK_MAIN();
