// The native side of bench/wasm: each song given laid out by the host
// library and rendered through the engine for SECONDS seconds at 44100 Hz in
// calls of 1024 frames (song mode: the order table wraps), ROUNDS times,
// each from a fresh layout. Prints one line per song, "NAME NS" with the
// fastest round's nanoseconds per frame, for wasm_bench.mjs to read.
//
// usage: native_render SECONDS ROUNDS SONG...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "song_session.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: native_render SECONDS ROUNDS SONG...\n");
    return 2;
  }
  const auto frames = static_cast<uint64_t>(std::atof(argv[1]) * 44100);
  const int rounds = std::max(1, std::atoi(argv[2]));
  constexpr uint32_t call_frames = 1024;
  std::vector<int16_t> buffer(2 * call_frames);
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
      modhost::song_opening opened = modhost::open_song_bytes(bytes, layout_options{});
      if (!opened.session) {
        std::fprintf(stderr, "native_render: %s: %s\n", argv[i], opened.error.c_str());
        return 1;
      }
      modhost::engine_host& host = *opened.session->host;
      const auto start = std::chrono::steady_clock::now();
      for (uint64_t done = 0; done < frames; done += call_frames) {
        host.call(buffer.data(), static_cast<uint32_t>(std::min<uint64_t>(call_frames, frames - done)));
      }
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, ns / static_cast<double>(frames));
    }
    std::printf("%s %.4f\n", std::filesystem::path(argv[i]).filename().c_str(), best);
  }
  return 0;
}
