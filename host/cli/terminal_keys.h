#pragma once
// The keys of `modhost play` at a terminal. While a raw_terminal lives,
// standard input gives single key presses without echo; the terminal's modes
// come back when it ends, and on every signal that ends or stops the
// process (restore_terminal() is safe in a signal handler; Ctrl-C still
// sends SIGINT, Ctrl-Z still stops the player).

#include <optional>
#include <string>

namespace modhost {

enum class key { pause, quit, previous, next, louder, softer, channel };

struct key_press {
  key what;
  int channel = 0;  // key::channel: 0..7 for the keys 1..8

  bool operator==(const key_press&) const = default;
};

// Takes the first key press off the front of bytes read from a terminal:
// space, q or Q, the arrow keys left and right (ESC [ D / ESC [ C, or the
// ESC O forms), + or =, - or _, 1..8. Bytes that mean nothing here are
// dropped; an escape sequence not yet complete stays in bytes.
std::optional<key_press> take_key(std::string& bytes);

class raw_terminal {
 public:
  // Raw mode when standard input is a terminal; otherwise active() is false
  // and the terminal is left alone.
  raw_terminal();
  ~raw_terminal();
  raw_terminal(const raw_terminal&) = delete;
  raw_terminal& operator=(const raw_terminal&) = delete;

  bool active() const { return active_; }
  // The next key press, waiting at most timeout_ms for one (0: no wait).
  std::optional<key_press> next_key(int timeout_ms);

 private:
  bool active_ = false;
  std::string pending_;
};

// Puts the terminal back as the raw_terminal found it, if one is in raw mode.
void restore_terminal();

}  // namespace modhost
