// Our engine against libxmp and libopenmpt on the same songs: 44100 Hz
// stereo 16-bit, linear interpolation, nothing else (libxmp's filter off,
// libopenmpt's volume ramping and dither off), 60 seconds of each song from
// its start (looped where it ends sooner), in calls of 1024 frames.
//
// Three ways to compare, every one side by side in one process, because the
// machine's speed changes from minute to minute:
//   (default)     rounds of whole renders, the engines in a shuffled order
//                 each round; the median ns per frame of each engine;
//   --interleave  the three engines open at once, rendering slices of the
//                 song in turn (a shuffled order each slice), so that each
//                 round's figures come from the same moments; each round
//                 gives one ratio per peer, reported as their median and
//                 spread (lowest and highest);
//   --process     whole programs: `modhost render` against `xmp` and
//                 `openmpt123`, each rendering the seconds to standard
//                 output (a pipe this program drains), rounds shuffled;
//                 wall time from start to exit, ratios as for --interleave.
//
// Usage: peers_bench [--interleave | --process] [--repeat N] [--seconds S] [SONG...]
// Without songs: every module of the shared modules folder that all three
// players load and play (each tried first in a child process, since a peer
// may crash on a broken file); the others are named and skipped.

#include <libopenmpt/libopenmpt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_host.h"
#include "song_session.h"

extern char** environ;

namespace {

constexpr uint32_t rate = 44100;
constexpr uint32_t call_frames = 1024;
constexpr uint64_t slice_frames = 22050;  // --interleave: half a second at a time

using clock_type = std::chrono::steady_clock;

// One engine with a song loaded, rendering on from where it stopped.
class player {
 public:
  virtual ~player() = default;
  virtual void render(int16_t* buffer, uint32_t frames) = 0;
};

class our_player : public player {
 public:
  explicit our_player(modhost::song_session s) : session_(std::move(s)) {}
  // Song mode wraps to the first order position at the end: a loop.
  void render(int16_t* buffer, uint32_t frames) override { session_.host->call(buffer, frames); }

 private:
  modhost::song_session session_;
};

class xmp_player : public player {
 public:
  explicit xmp_player(xmp_context ctx) : ctx_(ctx) {}
  ~xmp_player() override {
    xmp_end_player(ctx_);
    xmp_release_module(ctx_);
    xmp_free_context(ctx_);
  }
  void render(int16_t* buffer, uint32_t frames) override {
    xmp_play_buffer(ctx_, buffer, static_cast<int>(frames * 4), 0);  // 0: loop for ever
  }

 private:
  xmp_context ctx_;
};

class openmpt_player : public player {
 public:
  explicit openmpt_player(openmpt_module* mod) : mod_(mod) {}
  ~openmpt_player() override { openmpt_module_destroy(mod_); }
  void render(int16_t* buffer, uint32_t frames) override {
    openmpt_module_read_interleaved_stereo(mod_, static_cast<int32_t>(rate), frames, buffer);
  }

 private:
  openmpt_module* mod_;
};

const char* const engine_names[3] = {"ours", "libxmp", "libopenmpt"};

// Engine e (0 ours, 1 libxmp, 2 libopenmpt) with the song loaded and
// started; null with error set when it cannot take the song.
std::unique_ptr<player> open_player(size_t e, const std::vector<uint8_t>& bytes, std::string& error) {
  if (e == 0) {
    layout_options options;
    options.sample_rate = rate;
    modhost::song_opening opened = modhost::open_song_bytes(bytes, options);
    if (!opened.session) {
      error = opened.error;
      return nullptr;
    }
    return std::make_unique<our_player>(std::move(*opened.session));
  }
  if (e == 1) {
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
      xmp_free_context(ctx);
      error = "libxmp cannot load it";
      return nullptr;
    }
    xmp_start_player(ctx, static_cast<int>(rate), 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
    return std::make_unique<xmp_player>(ctx);
  }
  int failure = 0;
  openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                           nullptr, &failure, nullptr, nullptr);
  if (mod == nullptr) {
    error = "libopenmpt cannot load it";
    return nullptr;
  }
  openmpt_module_set_repeat_count(mod, -1);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
  openmpt_module_ctl_set_integer(mod, "dither", 0);
  return std::make_unique<openmpt_player>(mod);
}

// Renders frames frames in calls of call_frames; returns the nanoseconds.
double time_frames(player& p, uint64_t frames, std::vector<int16_t>& buffer) {
  const auto start = clock_type::now();
  for (uint64_t done = 0; done < frames;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(call_frames, frames - done));
    p.render(buffer.data(), n);
    done += n;
  }
  return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0.0;
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

// Whether all three engines load the song and render a second of it, tried
// in a child process; the reason when not.
std::string try_song(const std::vector<uint8_t>& bytes) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return "cannot fork";
  if (child == 0) {
    std::vector<int16_t> buffer(2 * call_frames);
    for (size_t e = 0; e < 3; ++e) {
      std::string error;
      std::unique_ptr<player> p = open_player(e, bytes, error);
      if (!p) _exit(10 + static_cast<int>(e));
      time_frames(*p, rate, buffer);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) < 13) {
    std::string error;
    open_player(static_cast<size_t>(WEXITSTATUS(status) - 10), bytes, error);
    return error;
  }
  if (WIFSIGNALED(status)) {
    return std::string("an engine crashed on it (signal ") + std::to_string(WTERMSIG(status)) + ")";
  }
  return "an engine failed on it";
}

// A song's ratios over the rounds: peer time / our time, one per round.
struct ratios {
  std::vector<double> xmp, openmpt;
};

void print_ratio_header(bool programs) {
  if (programs) {
    std::printf("%-22s %9s %9s %9s   %-22s %-22s\n", "song", "modhost ms", "xmp", "openmpt123",
                "x xmp (low..high)", "x openmpt123 (low..high)");
  } else {
    std::printf("%-22s %9s %9s %9s   %-22s %-22s\n", "song", "ours ns/fr", "libxmp", "libopenmpt",
                "x libxmp (low..high)", "x libopenmpt (low..high)");
  }
}

std::string spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%5.2fx (%.2f..%.2f)", median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

// The default: rounds of whole renders, the engines shuffled each round.
bool whole_renders(const std::string& name, const std::vector<uint8_t>& bytes, int repeat, uint64_t frames,
                   std::mt19937& rng, ratios& out) {
  std::array<std::vector<double>, 3> ns;
  std::vector<int16_t> buffer(2 * call_frames);
  for (int r = 0; r < repeat; ++r) {
    std::array<size_t, 3> order = {0, 1, 2};
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t e : order) {
      std::string error;
      std::unique_ptr<player> p = open_player(e, bytes, error);
      if (!p) {
        std::printf("%-22s %s\n", name.c_str(), error.c_str());
        return false;
      }
      ns[e].push_back(time_frames(*p, frames, buffer) / static_cast<double>(frames));
    }
  }
  const double a = median(ns[0]), b = median(ns[1]), c = median(ns[2]);
  std::printf("%-22s %9.2f %9.2f %9.2f   %6.2fx %21s %6.2fx\n", name.c_str(), a, b, c, b / a, "", c / a);
  out.xmp.push_back(b / a);
  out.openmpt.push_back(c / a);
  return true;
}

// --interleave: the engines alternate slice by slice within each round.
bool interleaved(const std::string& name, const std::vector<uint8_t>& bytes, int repeat, uint64_t frames,
                 std::mt19937& rng, ratios& out) {
  std::vector<int16_t> buffer(2 * call_frames);
  std::array<double, 3> total = {0, 0, 0};
  ratios rounds;
  for (int r = 0; r < repeat; ++r) {
    std::array<std::unique_ptr<player>, 3> players;
    for (size_t e = 0; e < 3; ++e) {
      std::string error;
      players[e] = open_player(e, bytes, error);
      if (!players[e]) {
        std::printf("%-22s %s\n", name.c_str(), error.c_str());
        return false;
      }
    }
    std::array<double, 3> ns = {0, 0, 0};
    for (uint64_t done = 0; done < frames; done += slice_frames) {
      const uint64_t n = std::min(slice_frames, frames - done);
      std::array<size_t, 3> order = {0, 1, 2};
      std::shuffle(order.begin(), order.end(), rng);
      for (size_t e : order) ns[e] += time_frames(*players[e], n, buffer);
    }
    for (size_t e = 0; e < 3; ++e) total[e] += ns[e];
    rounds.xmp.push_back(ns[1] / ns[0]);
    rounds.openmpt.push_back(ns[2] / ns[0]);
  }
  const double per = static_cast<double>(frames) * repeat;
  std::printf("%-22s %9.2f %9.2f %9.2f   %-22s %-22s\n", name.c_str(), total[0] / per, total[1] / per,
              total[2] / per, spread(rounds.xmp).c_str(), spread(rounds.openmpt).c_str());
  out.xmp.push_back(median(rounds.xmp));
  out.openmpt.push_back(median(rounds.openmpt));
  return true;
}

// Runs argv with standard output into a pipe that is drained and standard
// error to /dev/null; the wall time in milliseconds, or a negative value
// when it could not run or did not exit with status 0. bytes: what it wrote.
double run_program(const std::vector<std::string>& args, uint64_t& bytes) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1 /* O_WRONLY */, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = clock_type::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  bytes = 0;
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  static char sink[1 << 16];
  for (ssize_t got; (got = read(out[0], sink, sizeof sink)) > 0;) bytes += static_cast<uint64_t>(got);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The three programs' command lines for seconds of song to standard output.
std::array<std::vector<std::string>, 3> program_lines(const std::string& song, double seconds) {
  const std::string s = std::to_string(static_cast<int>(seconds + 0.5));
  return {{
      {MODHOST_PROGRAM, "render", song, "--seconds", s, "-o", "-", "-q"},
      {"xmp", "-q", "--nocmd", "--norc", "-c", "-f", "44100", "-i", "linear", "-F", "-l", "-t", s, song},
      {"openmpt123", "--batch", "-q", "--stdout", "--no-float", "--samplerate", "44100", "--filter", "2",
       "--ramping", "0", "--dither", "0", "--repeat", "-1", "--end-time", s, song},
  }};
}

// --process: whole programs, rounds shuffled.
bool whole_processes(const std::string& name, const std::string& path, int repeat, double seconds,
                     std::mt19937& rng, ratios& out) {
  const auto lines = program_lines(path, seconds);
  std::array<std::vector<double>, 3> ms;
  ratios rounds;
  for (int r = 0; r < repeat; ++r) {
    std::array<size_t, 3> order = {0, 1, 2};
    std::shuffle(order.begin(), order.end(), rng);
    std::array<double, 3> t = {0, 0, 0};
    for (size_t e : order) {
      uint64_t bytes = 0;
      t[e] = run_program(lines[e], bytes);
      if (t[e] < 0 || bytes < static_cast<uint64_t>(seconds * rate * 4 * 0.99)) {
        std::printf("%-22s %s did not render it (%llu bytes)\n", name.c_str(), lines[e][0].c_str(),
                    static_cast<unsigned long long>(bytes));
        return false;
      }
      ms[e].push_back(t[e]);
    }
    rounds.xmp.push_back(t[1] / t[0]);
    rounds.openmpt.push_back(t[2] / t[0]);
  }
  std::printf("%-22s %9.1f %9.1f %9.1f   %-22s %-22s\n", name.c_str(), median(ms[0]), median(ms[1]), median(ms[2]),
              spread(rounds.xmp).c_str(), spread(rounds.openmpt).c_str());
  out.xmp.push_back(median(rounds.xmp));
  out.openmpt.push_back(median(rounds.openmpt));
  return true;
}

// Which processor version of our engine runs: the one this program was
// built with alone, or the one the processor picks when the program loads.
std::string engine_version() {
#if defined(ENGINE_VERSION)
  return std::string("its ") + ENGINE_VERSION + " version alone";
#elif defined(__x86_64__)
  __builtin_cpu_init();
  const char* const picked = __builtin_cpu_supports("x86-64-v4") ? "x86-64-v4"
                             : __builtin_cpu_supports("avx2")    ? "avx2"
                                                                 : "baseline";
  return std::string("the version the processor picks (") + picked + ")";
#else
  return "its one version";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  double seconds = 60;
  enum class way { whole, interleave, process } how = way::whole;
  std::vector<std::string> songs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(1.0, std::atof(argv[++i]));
    } else if (a == "--interleave") {
      how = way::interleave;
    } else if (a == "--process") {
      how = way::process;
    } else if (a == "--help" || a == "-h") {
      std::printf("Usage: peers_bench [--interleave | --process] [--repeat N] [--seconds S] [SONG...]\n");
      return 0;
    } else {
      songs.push_back(a);
    }
  }
  const bool given = !songs.empty();
  if (!given) {
    const std::filesystem::path folder = std::filesystem::path(MODTRACKER_SHARED_DIR) / "modules";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (entry.is_regular_file() && ext == ".mod") songs.push_back(entry.path().string());
    }
    std::sort(songs.begin(), songs.end());
    if (songs.empty()) {
      std::fprintf(stderr, "peers_bench: no songs given and none in %s\n", folder.string().c_str());
      return 1;
    }
  }
  const auto frames = static_cast<uint64_t>(seconds * rate);
  const char* const ways[] = {"whole renders, engines shuffled each round",
                              "engines interleaved in slices of 0.5 s, shuffled each slice",
                              "whole processes to standard output, shuffled each round"};
  std::printf("%.0f s at %u Hz per song, %d rounds, %s\n", seconds, rate, repeat, ways[static_cast<int>(how)]);
  std::printf("our engine: %s\n", engine_version().c_str());
  if (how == way::process) {
    const auto lines = program_lines("SONG", seconds);
    for (const auto& line : lines) {
      std::string text;
      for (const auto& a : line) text += (text.empty() ? "" : " ") + a;
      std::printf("  %s\n", text.c_str());
    }
  }
  std::printf("\n");
  print_ratio_header(how == way::process);
  std::mt19937 rng(20261221);
  ratios all;
  int status = 0;
  for (const auto& path : songs) {
    const std::vector<uint8_t> bytes = read_all(path);
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string problem = try_song(bytes);
    if (!problem.empty()) {
      std::printf("%-22s skipped: %s\n", name.c_str(), problem.c_str());
      if (given) status = 1;
      continue;
    }
    bool ok = false;
    switch (how) {
      case way::whole: ok = whole_renders(name, bytes, repeat, frames, rng, all); break;
      case way::interleave: ok = interleaved(name, bytes, repeat, frames, rng, all); break;
      case way::process: ok = whole_processes(name, path, repeat, seconds, rng, all); break;
    }
    if (!ok) status = 1;
  }
  if (!all.xmp.empty()) {
    std::printf("\n%zu songs: x %s lowest %.2f, median %.2f; x %s lowest %.2f, median %.2f\n", all.xmp.size(),
                how == way::process ? "xmp" : "libxmp", *std::min_element(all.xmp.begin(), all.xmp.end()), median(all.xmp),
                how == way::process ? "openmpt123" : "libopenmpt",
                *std::min_element(all.openmpt.begin(), all.openmpt.end()), median(all.openmpt));
  }
  return status;
}
