#include "terminal_keys.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace modhost {
namespace {

// What the signal handlers need, in fixed storage.
struct termios saved_modes;
struct termios raw_modes;
volatile sig_atomic_t in_raw_mode = 0;
struct sigaction saved_stop_action;

void on_stop(int) {
  // Ctrl-Z: give the shell its terminal back, stop, and take raw mode up
  // again when continued.
  bool was_raw = in_raw_mode != 0;
  if (was_raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  // Continued.
  sigaction(SIGTSTP, &mine, nullptr);
  if (was_raw && in_raw_mode) tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes);
}

}  // namespace

void restore_terminal() {
  if (in_raw_mode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    in_raw_mode = 0;
  }
}

std::optional<key_press> take_key(std::string& bytes) {
  while (!bytes.empty()) {
    char c = bytes[0];
    if (c == '\033') {
      if (bytes.size() == 1) return std::nullopt;  // the rest may follow
      if (bytes[1] != '[' && bytes[1] != 'O') {
        bytes.erase(0, 1);  // Escape pressed alone
        continue;
      }
      // ESC [ or ESC O, parameter bytes, one final byte.
      size_t end = 2;
      while (end < bytes.size() && bytes[end] >= 0x30 && bytes[end] <= 0x3f) ++end;
      if (end == bytes.size()) return std::nullopt;
      const char final_byte = bytes[end];
      const bool plain = end == 2;
      bytes.erase(0, end + 1);
      if (plain && final_byte == 'C') return key_press{key::next};
      if (plain && final_byte == 'D') return key_press{key::previous};
      continue;
    }
    bytes.erase(0, 1);
    switch (c) {
      case ' ': return key_press{key::pause};
      case 'q': case 'Q': return key_press{key::quit};
      case '+': case '=': return key_press{key::louder};
      case '-': case '_': return key_press{key::softer};
      default:
        if (c >= '1' && c <= '8') return key_press{key::channel, c - '1'};
    }
  }
  return std::nullopt;
}

raw_terminal::raw_terminal() {
  // Only in the foreground: a player started with & keeps its hands off
  // the terminal (and is not stopped for touching it).
  if (isatty(STDIN_FILENO) != 1 || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) return;
  raw_modes = saved_modes;
  // No line editing and no echo; signals stay, so Ctrl-C ends the player
  // and the handler puts these modes back.
  raw_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw_modes.c_cc[VMIN] = 0;
  raw_modes.c_cc[VTIME] = 0;
  in_raw_mode = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes) != 0) {
    in_raw_mode = 0;
    return;
  }
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, nullptr, &saved_stop_action);
  if (saved_stop_action.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
  active_ = true;
}

raw_terminal::~raw_terminal() {
  if (!active_) return;
  if (saved_stop_action.sa_handler != SIG_IGN) sigaction(SIGTSTP, &saved_stop_action, nullptr);
  restore_terminal();
}

std::optional<key_press> raw_terminal::next_key(int timeout_ms) {
  if (!active_) return std::nullopt;
  if (auto k = take_key(pending_)) return k;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  char chunk[64];
  ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
  if (got > 0) pending_.append(chunk, static_cast<size_t>(got));
  return take_key(pending_);
}

}  // namespace modhost
