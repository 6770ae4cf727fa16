// modhost render over a batch of songs into one folder: the time per song
// for 100, 1,000 and 10,000 songs (or the counts given), each song a short
// module of its own rendered for a few milliseconds, so that what grows
// with the batch (the checks of each output against the inputs and the
// earlier outputs) shows beside the fixed cost of a song.
//
// --check: `modhost check` of SONGS songs (500 unless one count is given),
// the real modules of the shared folder given over and over, with -j 1 and
// with -j N (N the processors this process may run on, or --jobs N),
// alternated round by round: the speed-up of each round, their median and
// spread, and whether the report was the same bytes every time.
//
// usage: batch_bench [SONGS...] [--repeat N] [--modhost PATH]
//        batch_bench --check [SONGS] [--repeat N] [--jobs N] [--modhost PATH]
#include <fcntl.h>
#include <sched.h>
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

// The wall time of `modhost check SONGS... -j jobs`, its standard output
// and standard error into out (both, one after the other).
double check_batch(const std::vector<std::string>& songs, unsigned jobs, std::string& out) {
  std::vector<std::string> args = {modhost, "check", "-j", std::to_string(jobs)};
  args.insert(args.end(), songs.begin(), songs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path report = fs::temp_directory_path() / ("batch_bench." + std::to_string(getpid()) + ".out");
  const fs::path errors = fs::temp_directory_path() / ("batch_bench." + std::to_string(getpid()) + ".err");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    execv(modhost.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "batch_bench: modhost check failed (status %d)\n", status);
    std::exit(1);
  }
  std::ifstream a(report, std::ios::binary), b(errors, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(a), {});
  out.append(std::istreambuf_iterator<char>(b), {});
  fs::remove(report);
  fs::remove(errors);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int check_scaling(uint32_t count, int repeat, unsigned jobs) {
  std::vector<std::string> modules;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(MODTRACKER_SHARED_DIR) / "modules", ec)) {
    if (e.path().extension() == ".mod") modules.push_back(e.path().string());
  }
  if (modules.empty()) {
    std::fprintf(stderr, "batch_bench: no modules in %s/modules\n", MODTRACKER_SHARED_DIR);
    return 1;
  }
  std::sort(modules.begin(), modules.end());
  std::vector<std::string> songs;
  for (uint32_t i = 0; i < count; ++i) songs.push_back(modules[i % modules.size()]);
  if (jobs == 0) {
    cpu_set_t set;
    jobs = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
  }
  std::printf("modhost check of %u songs (%zu modules over and over), -j 1 against -j %u, %d rounds\n",
              count, modules.size(), jobs, repeat);
  std::string first_report;
  bool same = true;
  std::vector<double> ratios, one_times, many_times;
  for (int r = 0; r < repeat; ++r) {
    std::string one_report, many_report;
    // Alternated: each round starts with the other one.
    double one, many;
    if (r % 2 == 0) {
      one = check_batch(songs, 1, one_report);
      many = check_batch(songs, jobs, many_report);
    } else {
      many = check_batch(songs, jobs, many_report);
      one = check_batch(songs, 1, one_report);
    }
    if (r == 0) first_report = one_report;
    same = same && one_report == first_report && many_report == first_report;
    one_times.push_back(one);
    many_times.push_back(many);
    ratios.push_back(one / many);
    std::printf("  round %d: -j 1 %.3f s, -j %u %.3f s, %.2f x\n", r + 1, one, jobs, many, one / many);
  }
  std::printf("-j 1 median %.3f s, -j %u median %.3f s; speed-up median %.2f x (%.2f..%.2f), "
              "%.2f x per job; reports %s\n",
              median(one_times), jobs, median(many_times), median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              median(ratios) / jobs, same ? "the same bytes" : "DIFFER");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts;
  int repeat = 3;
  bool check = false;
  unsigned jobs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (std::string(argv[i]) == "--modhost" && i + 1 < argc) {
      modhost = argv[++i];
    } else if (std::string(argv[i]) == "--check") {
      check = true;
    } else if (std::string(argv[i]) == "--jobs" && i + 1 < argc) {
      jobs = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      counts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  if (check) return check_scaling(counts.empty() ? 500 : counts.front(), std::max(1, repeat), jobs);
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
