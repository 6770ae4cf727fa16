// modhost render over a batch of songs into one folder: the time per song
// for 100, 1,000 and 10,000 songs (or the counts given), each song a short
// module of its own rendered for a few milliseconds, so that what grows
// with the batch (the checks of each output against the inputs and the
// earlier outputs) shows beside the fixed cost of a song.
//
// usage: batch_bench [SONGS...] [--repeat N] [--modhost PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module_builder.h"

namespace fs = std::filesystem;

namespace {

std::string modhost = MODHOST_BINARY;

std::vector<uint8_t> short_song(uint32_t n) {
  test_support::module_builder m(4, 1);
  m.orders({0});
  m.sample(1, {.name = "tone", .length = 400, .loop_start = 0, .loop_len = 400});
  m.cell(0, 0, 0, 1, 214 + n % 600, 0, 0);
  return m.bytes();
}

struct batch_time {
  double wall;  // seconds
  double user;  // seconds of the program's own work (user CPU)
};

// The time `modhost render` of every song in folder into folder/out/ takes,
// with the song names on one command line.
batch_time render_batch(const fs::path& folder, uint32_t songs) {
  std::vector<std::string> args = {modhost, "render", "-q", "--seconds", "0.005", "-o", "out/"};
  for (uint32_t i = 0; i < songs; ++i) args.push_back("song" + std::to_string(i) + ".mod");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::remove_all(folder / "out");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    execv(modhost.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "batch_bench: modhost failed (status %d)\n", status);
    std::exit(1);
  }
  return {seconds, static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (std::string(argv[i]) == "--modhost" && i + 1 < argc) {
      modhost = argv[++i];
    } else {
      counts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  if (counts.empty()) counts = {100, 1000, 10000};
  const uint32_t most = *std::max_element(counts.begin(), counts.end());

  const fs::path folder = fs::temp_directory_path() / ("batch_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  for (uint32_t i = 0; i < most; ++i) {
    const std::vector<uint8_t> bytes = short_song(i);
    std::ofstream(folder / ("song" + std::to_string(i) + ".mod"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The fastest of the repeats, for the wall time and the user time each.
  std::printf("%8s  %10s  %12s  %10s  %14s\n", "songs", "seconds", "ms per song", "", "user ms per song");
  double first = 0, first_user = 0;
  for (uint32_t songs : counts) {
    batch_time best{1e30, 1e30};
    for (int r = 0; r < repeat; ++r) {
      const batch_time t = render_batch(folder, songs);
      best.wall = std::min(best.wall, t.wall);
      best.user = std::min(best.user, t.user);
    }
    const double per_song = 1000.0 * best.wall / songs, user_per_song = 1000.0 * best.user / songs;
    if (first == 0) first = per_song, first_user = user_per_song;
    std::printf("%8u  %10.3f  %12.4f  (%.2f x)  %14.4f  (%.2f x)\n", songs, best.wall, per_song, per_song / first,
                user_per_song, user_per_song / first_user);
  }
  fs::remove_all(folder);
  return 0;
}
