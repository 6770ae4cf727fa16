// Whole processes, start to finish: modhost --version beside /bin/true and an
// empty C++ program, and modhost render of 1 and 60 seconds to standard
// output beside xmp doing the same (looping the song, so that both play the
// whole time), on every song of the modules folder.
// Commands of one comparison take turns run by run, so that the machine's
// changes of speed fall on all of them alike; each reports its median and
// its fastest run.
// Run: startup_bench [--modhost PATH] [RUNS] [modules dir]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using command = std::vector<std::string>;

// Seconds one run of cmd takes, its output to out (/dev/null unless told);
// negative when it fails.
double run_once(const command& cmd, const char* out = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (failed != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

struct timing {
  double median = 0;
  double fastest = 0;
  bool ok = true;
};

// runs turns of every command, one after the other in each turn.
std::vector<timing> compare(const std::vector<command>& cmds, int runs) {
  std::vector<std::vector<double>> seconds(cmds.size());
  std::vector<timing> out(cmds.size());
  for (size_t c = 0; c < cmds.size(); ++c) run_once(cmds[c]);  // warm the caches
  for (int r = 0; r < runs; ++r) {
    for (size_t c = 0; c < cmds.size(); ++c) {
      const double s = run_once(cmds[c]);
      if (s < 0) out[c].ok = false;
      seconds[c].push_back(s);
    }
  }
  for (size_t c = 0; c < cmds.size(); ++c) {
    auto& v = seconds[c];
    std::sort(v.begin(), v.end());
    out[c].median = v[v.size() / 2];
    out[c].fastest = v.front();
  }
  return out;
}

bool exists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Whether cmd writes anything to standard output (a player that cannot read
// a song may say so and still end with status 0).
bool writes_something(const command& cmd) {
  char path[] = "/tmp/startup_bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  const bool ran = run_once(cmd, path) >= 0;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  unlink(path);
  return ran && !error && size > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modhost = MODHOST_BINARY;  // --modhost: another build's, to compare
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--modhost" && i + 1 < argc) {
      modhost = argv[++i];
    } else {
      rest.emplace_back(argv[i]);
    }
  }
  int runs = !rest.empty() ? std::atoi(rest[0].c_str()) : 400;
  if (runs < 1) runs = 1;
  const std::string modules = rest.size() > 1 ? rest[1] : std::string(MODTRACKER_SHARED_DIR) + "/modules";

  const auto start = compare({{"/bin/true"}, {EMPTY_PROGRAM}, {modhost, "--version"}}, runs);
  std::printf("start-up, %d runs each, ms (median, fastest):\n", runs);
  std::printf("  /bin/true                 %6.3f  %6.3f\n", start[0].median * 1e3, start[0].fastest * 1e3);
  std::printf("  empty C++ program         %6.3f  %6.3f\n", start[1].median * 1e3, start[1].fastest * 1e3);
  std::printf("  modhost --version         %6.3f  %6.3f\n", start[2].median * 1e3, start[2].fastest * 1e3);
  std::printf("  modhost above /bin/true:  %6.3f  %6.3f\n", (start[2].median - start[0].median) * 1e3,
              (start[2].fastest - start[0].fastest) * 1e3);
  std::printf("  above the empty program:  %6.3f  %6.3f\n", (start[2].median - start[1].median) * 1e3,
              (start[2].fastest - start[1].fastest) * 1e3);

  const std::string xmp = "/usr/bin/xmp";
  if (!exists(xmp)) {
    std::printf("\nxmp not installed: no render comparison\n");
    return 0;
  }
  std::vector<std::string> songs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(modules, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".mod") songs.push_back(entry.path().string());
  }
  std::sort(songs.begin(), songs.end());
  for (const char* seconds : {"1", "60"}) {
    const int song_runs = seconds[0] == '1' && seconds[1] == 0 ? std::max(runs / 4, 5) : std::max(runs / 40, 3);
    std::printf("\nrender of %s s to standard output, %d runs each, ms (median; xmp / modhost):\n", seconds,
                song_runs);
    std::printf("  %-30s %9s %9s %7s\n", "song", "modhost", "xmp", "ratio");
    double lowest = 0;
    for (const std::string& song : songs) {
      const command ours = {modhost, "render", song, "--seconds", seconds, "-q", "--force", "-o", "-"};
      const command theirs = {xmp, "-q", "-l", "-t", seconds, "-o", "-", song};
      const std::string name = std::filesystem::path(song).filename().string();
      if (!writes_something(ours) || !writes_something(theirs)) {
        std::printf("  %-30s %s plays nothing\n", name.c_str(), !writes_something(ours) ? "modhost" : "xmp");
        continue;
      }
      const auto t = compare({ours, theirs}, song_runs);
      if (!t[0].ok || !t[1].ok) {
        std::printf("  %-30s %s\n", name.c_str(), !t[0].ok ? "modhost failed" : "xmp failed");
        continue;
      }
      const double ratio = t[1].median / t[0].median;
      lowest = lowest == 0 ? ratio : std::min(lowest, ratio);
      std::printf("  %-30s %9.2f %9.2f %7.2f\n", name.c_str(), t[0].median * 1e3, t[1].median * 1e3, ratio);
    }
    std::printf("  lowest ratio: %.2f\n", lowest);
  }
  return 0;
}
