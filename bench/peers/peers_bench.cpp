// Renders the same songs with our engine (as modhost drives it), libxmp and
// libopenmpt: 44100 Hz stereo, linear interpolation, no extra processing,
// 60 seconds of each song from its start (looped where it ends sooner), in
// calls of 1024 frames. Prints the median nanoseconds per frame of each and
// our speed-up over each peer.
//
// Usage: peers_bench [--repeat N] [--seconds S] [SONG...]
// Without songs: the real songs of the shared modules folder.

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_host.h"
#include "song_session.h"

namespace {

constexpr uint32_t rate = 44100;
constexpr uint32_t call_frames = 1024;

using clock_type = std::chrono::steady_clock;

struct timing {
  bool ok = false;
  double ns_per_frame = 0;
  std::string error;
};

// Renders frames frames through render(buffer, count) and returns ns/frame.
template <class Render>
double time_render(uint64_t frames, Render render) {
  std::vector<int16_t> buffer(2 * call_frames);
  auto start = clock_type::now();
  for (uint64_t done = 0; done < frames;) {
    auto n = static_cast<uint32_t>(std::min<uint64_t>(call_frames, frames - done));
    render(buffer.data(), n);
    done += n;
  }
  auto ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
  volatile int16_t sink = buffer[0];
  (void)sink;
  return ns / static_cast<double>(frames);
}

timing ours(const std::vector<uint8_t>& bytes, uint64_t frames) {
  timing t;
  layout_options options;
  options.sample_rate = rate;
  modhost::song_opening opened = modhost::open_song_bytes(bytes, options);
  if (!opened.session) {
    t.error = opened.error;
    return t;
  }
  // Song mode wraps to the first order position at the end: a loop.
  t.ns_per_frame = time_render(frames, [&](int16_t* b, uint32_t n) { opened.session->host->call(b, n); });
  t.ok = true;
  return t;
}

timing with_libxmp(const std::vector<uint8_t>& bytes, uint64_t frames) {
  timing t;
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
    xmp_free_context(ctx);
    t.error = "libxmp cannot load it";
    return t;
  }
  xmp_start_player(ctx, static_cast<int>(rate), 0);
  xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
  xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
  t.ns_per_frame = time_render(frames, [&](int16_t* b, uint32_t n) {
    xmp_play_buffer(ctx, b, static_cast<int>(n * 4), 0);  // 0: loop for ever
  });
  t.ok = true;
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  return t;
}

timing with_libopenmpt(const std::vector<uint8_t>& bytes, uint64_t frames) {
  timing t;
  int error = 0;
  openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                           nullptr, nullptr, &error, nullptr, nullptr);
  if (mod == nullptr) {
    t.error = "libopenmpt cannot load it";
    return t;
  }
  openmpt_module_set_repeat_count(mod, -1);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  t.ns_per_frame = time_render(frames, [&](int16_t* b, uint32_t n) {
    openmpt_module_read_interleaved_stereo(mod, static_cast<int32_t>(rate), n, b);
  });
  t.ok = true;
  openmpt_module_destroy(mod);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  double seconds = 60;
  std::vector<std::string> songs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(0.1, std::atof(argv[++i]));
    } else if (a == "--help" || a == "-h") {
      std::printf("Usage: peers_bench [--repeat N] [--seconds S] [SONG...]\n");
      return 0;
    } else {
      songs.push_back(a);
    }
  }
  if (songs.empty()) {
    std::filesystem::path folder = std::filesystem::path(MODTRACKER_SHARED_DIR) / "modules";
    for (const char* name : {"ode2ptk.mod", "flowerpower.mod", "ponylips.mod"}) {
      if (std::filesystem::exists(folder / name)) songs.push_back((folder / name).string());
    }
    if (songs.empty()) {
      std::fprintf(stderr, "peers_bench: no songs given and none in %s\n", folder.string().c_str());
      return 1;
    }
  }
  const auto frames = static_cast<uint64_t>(seconds * rate);
  std::printf("%llu frames (%.0f s at %u Hz) per song, median of %d runs, calls of %u frames\n\n",
              static_cast<unsigned long long>(frames), seconds, rate, repeat, call_frames);
  std::printf("%-22s %12s %12s %12s %10s %12s\n", "song", "ours ns/fr", "libxmp", "libopenmpt",
              "x libxmp", "x libopenmpt");
  int status = 0;
  for (const auto& path : songs) {
    std::vector<uint8_t> bytes = read_all(path);
    std::vector<double> a, b, c;
    std::string error;
    for (int r = 0; r < repeat; ++r) {
      timing t1 = ours(bytes, frames);
      timing t2 = with_libxmp(bytes, frames);
      timing t3 = with_libopenmpt(bytes, frames);
      if (!t1.ok || !t2.ok || !t3.ok) {
        error = !t1.ok ? t1.error : !t2.ok ? t2.error : t3.error;
        break;
      }
      a.push_back(t1.ns_per_frame);
      b.push_back(t2.ns_per_frame);
      c.push_back(t3.ns_per_frame);
    }
    std::string name = std::filesystem::path(path).filename().string();
    if (!error.empty()) {
      std::printf("%-22s %s\n", name.c_str(), error.c_str());
      status = 1;
      continue;
    }
    double ma = median(a), mb = median(b), mc = median(c);
    std::printf("%-22s %12.1f %12.1f %12.1f %9.2fx %11.2fx\n", name.c_str(), ma, mb, mc, mb / ma, mc / ma);
  }
  return status;
}
