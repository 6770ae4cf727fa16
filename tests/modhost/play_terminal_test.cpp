// modhost play at a terminal: the keys it reads, the status line it draws,
// and the player itself on a pseudo-terminal of its own, with SDL's disk
// driver standing in for the sound card.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "play_status.h"
#include "terminal_keys.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using modhost::key;
using modhost::key_press;

TEST(PlayKeys, TerminalBytesBecomeKeyPresses) {
  struct row {
    std::string bytes;
    std::vector<key_press> keys;
    std::string left;  // what stays for the next read
  } rows[] = {
      {" q", {{key::pause}, {key::quit}}, ""},
      {"Q", {{key::quit}}, ""},
      {"\033[C\033[D", {{key::next}, {key::previous}}, ""},
      {"\033OC\033OD", {{key::next}, {key::previous}}, ""},  // application cursor keys
      {"+=-_", {{key::louder}, {key::louder}, {key::softer}, {key::softer}}, ""},
      {"18", {{key::channel, 0}, {key::channel, 7}}, ""},
      {"09x\033[1;5C\033[A", {}, ""},  // no meaning here: dropped whole
      {"\033q", {{key::quit}}, ""},    // Escape alone, then q
      {"\033", {}, "\033"},            // the rest of a sequence may follow
      {"\033[", {}, "\033["},
      {"\033[1;", {}, "\033[1;"},
  };
  for (const auto& r : rows) {
    std::string bytes = r.bytes;
    std::vector<key_press> got;
    while (auto k = modhost::take_key(bytes)) got.push_back(*k);
    EXPECT_EQ(got, r.keys) << r.bytes;
    EXPECT_EQ(bytes, r.left) << r.bytes;
  }
}

TEST(PlayStatus, FixedColumnsWithinEightyWhateverTheSong) {
  for (uint32_t channels : {4u, 6u, 8u}) {
    modhost::play_status s;
    s.order_pos = 127;
    s.song_length = 128;
    s.pattern = 255;
    s.row = 63;
    s.elapsed_frames = 44100ull * 3600 * 2;
    s.total_frames = 44100ull * 3600 * 2;
    s.master_volume = 4096;
    s.paused = true;
    s.channels.assign(channels, {64, false});
    s.channels[1] = {0, true};
    std::string full = modhost::status_line(s);
    EXPECT_LE(full.size(), modhost::status_width) << full;
    EXPECT_EQ(full.rfind("|| ord 127/128 pat 255 row 63 99:59/99:59 vol 4096 ", 0), 0u) << full;
    EXPECT_EQ(std::count(full.begin(), full.end(), '|'), 2 + channels + 1) << full;
    EXPECT_NE(full.find("|--"), std::string::npos) << full;  // the muted channel

    // Small values take the same columns: a redraw never shifts the line.
    s = {};
    s.song_length = 3;
    s.channels.assign(channels, {});
    std::string quiet = modhost::status_line(s);
    EXPECT_EQ(quiet.size(), full.size()) << quiet;
    EXPECT_EQ(quiet.rfind(">  ord   0/3   pat   0 row  0  0:00/ 0:00 vol  256 ", 0), 0u) << quiet;
    EXPECT_EQ(quiet.find('#'), std::string::npos);
  }
  EXPECT_EQ(modhost::channel_level_of(0, 64), 0u);    // silent voice
  EXPECT_EQ(modhost::channel_level_of(-300, 40), 40u);
  EXPECT_EQ(modhost::channel_level_of(300, 0), 0u);
}

// modhost on a pseudo-terminal that is its controlling terminal, as in a
// shell: keys go in, everything it writes comes out.
class terminal_player {
 public:
  terminal_player(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    before_ = stty();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(MODHOST_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(MODHOST_BINARY, argv.data());
      _exit(127);
    }
  }
  ~terminal_player() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // `stty -a` of the terminal, as a shell on it would print it.
  std::string stty() const {
    std::string command = std::string("stty -a < ") + ttyname(slave_);
    std::FILE* p = popen(command.c_str(), "r");
    std::string text;
    char chunk[512];
    size_t got;
    while (p && (got = std::fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, got);
    if (p) pclose(p);
    return text;
  }
  const std::string& stty_before() const { return before_; }

  void send(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads what the player writes for ms milliseconds, or until done says so.
  bool read_for(int ms, const std::function<bool()>& done = [] { return false; }) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char chunk[4096];
        ssize_t got = read(master_, chunk, sizeof chunk);
        if (got > 0) output_.append(chunk, static_cast<size_t>(got));
      }
      if (done()) return true;
    }
    return false;
  }

  // Every status line drawn so far, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = output_.find('\r', at)) != std::string::npos) {
      size_t end = output_.find("\033[K", at);
      if (end == std::string::npos) break;
      if (end > at + 1) out.push_back(output_.substr(at + 1, end - at - 1));
      at = end;
    }
    return out;
  }
  std::string last_line() const {
    auto l = lines();
    return l.empty() ? "" : l.back();
  }

  // Exit status, 128 + n for a signal n; -1 when it did not end in time.
  int wait_exit(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        read_for(50);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      read_for(10);
    }
    return -1;
  }

  const std::string& output() const { return output_; }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string before_;
  std::string output_;
};

struct shown {
  bool paused = false;
  unsigned order = 0, length = 0, seconds = 0;
};

shown parse(const std::string& line) {
  shown s;
  unsigned pattern = 0, row = 0, minutes = 0, secs = 0;
  s.paused = line.rfind("||", 0) == 0;
  if (line.size() > 3 && std::sscanf(line.c_str() + 2, " ord %u/%u pat %u row %u %u:%u", &s.order, &s.length,
                                     &pattern, &row, &minutes, &secs) == 6) {
    s.seconds = minutes * 60 + secs;
  } else {
    s.length = 0;  // not a status line
  }
  return s;
}

std::vector<uint8_t> four_pattern_song() {
  module_builder m(4, 4);
  m.orders({0, 1, 2, 3});
  m.sample(1, square("square", 2000, 64, 0, 2000));
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; row += 2) m.cell(p, row, p % 4, 1, 428 - 20 * p, 0, 0);
  }
  return m.bytes();
}

size_t file_size(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

TEST(PlayAtATerminal, KeysPauseMoveAndQuitAndTheTerminalComesBack) {
  temp_folder dir;
  write_file(dir.file("song.mod"), four_pattern_song());
  const std::string disk = dir.file("disk.raw");
  // The disk driver at its own pace: a buffer every 23 ms, as a card plays.
  terminal_player p({"play", "song.mod"}, dir.path(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk}});
  auto showing = [&](const std::function<bool(const shown&)>& want) {
    return [&p, want] {
      shown s = parse(p.last_line());
      return s.length != 0 && want(s);
    };
  };
  ASSERT_TRUE(p.read_for(10000, showing([](const shown& s) { return !s.paused && s.length == 4; }))) << p.output();
  const std::string raw = p.stty();
  EXPECT_NE(raw, p.stty_before());
  EXPECT_NE(raw.find("-icanon"), std::string::npos);
  EXPECT_NE(raw.find("-echo"), std::string::npos);

  // 1 mutes channel 1, the only one that sounds in the first pattern: the
  // device hears silence until 1 gives it back. + raises the volume.
  p.send("1+");
  ASSERT_TRUE(p.read_for(3000, [&] { return p.last_line().find("vol  272 |-----|") != std::string::npos; }))
      << p.last_line();
  p.read_for(300);
  const size_t muted_from = file_size(disk);
  p.read_for(500);
  std::vector<uint8_t> muted = read_file(disk);
  ASSERT_GT(muted.size(), muted_from + 4096);
  EXPECT_TRUE(std::all_of(muted.begin() + static_cast<std::ptrdiff_t>(muted_from), muted.end(),
                          [](uint8_t b) { return b == 0; }));
  p.send("1");
  ASSERT_TRUE(p.read_for(3000, [&] { return p.last_line().find("|-----|") == std::string::npos; }));
  p.read_for(300);
  muted = read_file(disk);
  EXPECT_TRUE(std::any_of(muted.end() - 4096, muted.end(), [](uint8_t b) { return b != 0; }));
  EXPECT_EQ(parse(p.last_line()).order, 0u) << "the first pattern is over too soon";

  // Right arrow: the next order position.
  const unsigned first = parse(p.last_line()).order;
  p.send("\033[C");
  ASSERT_TRUE(p.read_for(3000, showing([&](const shown& s) { return s.order == first + 1; }))) << p.last_line();

  // Space: the time stands still and the device hears silence only.
  p.send(" ");
  ASSERT_TRUE(p.read_for(3000, showing([](const shown& s) { return s.paused; }))) << p.last_line();
  const size_t drawn = p.lines().size();
  const unsigned at = parse(p.last_line()).seconds;
  p.read_for(300);  // what the device took before the pause reaches the file
  const size_t quiet_from = file_size(disk);
  p.read_for(1500);
  const std::vector<uint8_t> bytes = read_file(disk);
  ASSERT_GT(bytes.size(), quiet_from + 4096) << "the device stopped while paused";
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(quiet_from), bytes.end(),
                          [](uint8_t b) { return b == 0; }));
  auto during = p.lines();
  for (size_t i = drawn; i < during.size(); ++i) {
    EXPECT_TRUE(parse(during[i]).paused) << during[i];
    EXPECT_EQ(parse(during[i]).seconds, at) << during[i];
  }

  // Space again: the song goes on, sound and time.
  p.send(" ");
  const size_t resumed_from = bytes.size();
  ASSERT_TRUE(p.read_for(4000, showing([&](const shown& s) { return !s.paused && s.seconds > at; })))
      << p.last_line();
  p.read_for(300);
  const std::vector<uint8_t> later = read_file(disk);
  EXPECT_TRUE(std::any_of(later.begin() + static_cast<std::ptrdiff_t>(resumed_from), later.end(),
                          [](uint8_t b) { return b != 0; }));

  // q: the player ends at once, the terminal as it was.
  p.send("q");
  EXPECT_EQ(p.wait_exit(3000), 0) << p.output();
  EXPECT_EQ(p.stty(), p.stty_before());
  for (const auto& line : p.lines()) EXPECT_LE(line.size(), 79u) << line;
}

TEST(PlayAtATerminal, CtrlCEndsItWithTheTerminalRestored) {
  temp_folder dir;
  write_file(dir.file("song.mod"), four_pattern_song());
  terminal_player p({"play", "song.mod"}, dir.path(),
                    {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir.file("disk.raw")}});
  ASSERT_TRUE(p.read_for(10000, [&] { return parse(p.last_line()).length == 4; })) << p.output();
  EXPECT_NE(p.stty(), p.stty_before());
  p.send("\003");
  EXPECT_EQ(p.wait_exit(3000), 128 + SIGINT) << p.output();
  EXPECT_EQ(p.stty(), p.stty_before());
}

}  // namespace
