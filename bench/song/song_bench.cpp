// Whole songs through the stream callback in song mode: a real 4-channel
// module laid out by the host at 44100 Hz, played on and on (the order table
// wraps), one call of the given size per iteration. Reports ns per output
// frame (counter per_frame) for calls of 256, 1024 and 4096 frames.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "arena.h"
#include "main_callback.h"
#include "song_layout.h"

namespace {

struct laid_out_song {
  std::unique_ptr<arena> memory;
  song_layout layout;
};

bool load(const char* name, laid_out_song& out) {
  const std::filesystem::path path = std::filesystem::path(MODTRACKER_SHARED_DIR) / "modules" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  parse_result r = parse_song(bytes);
  if (!r.song) return false;
  const layout_options options;  // 44100 Hz, mode 2, no echo
  out.memory = std::make_unique<arena>(arena_bytes_needed(*r.song, options));
  out.layout = lay_out_song(*out.memory, *r.song, options);
  return true;
}

void whole_song(benchmark::State& state, const char* name) {
  laid_out_song song;
  if (!load(name, song)) {
    state.SkipWithError("module not found");
    return;
  }
  const uint32_t frames = static_cast<uint32_t>(state.range(0));
  std::vector<int16_t> buffer(2 * static_cast<size_t>(frames));
  const address_space space = song.memory->space();
  for (auto _ : state) {
    main_callback_in(space, song.layout.state, 0, buffer.data(), frames);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  const double total = static_cast<double>(state.iterations()) * frames;
  state.SetItemsProcessed(static_cast<int64_t>(total));
  // Seconds per frame, printed with an SI prefix (ns).
  state.counters["per_frame"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(whole_song, ode2ptk, "ode2ptk.mod")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK_CAPTURE(whole_song, flowerpower, "flowerpower.mod")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK_CAPTURE(whole_song, ponylips, "ponylips.mod")->Arg(256)->Arg(1024)->Arg(4096);

BENCHMARK_MAIN();
