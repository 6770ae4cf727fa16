#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace modhost {

progress_bar::progress_bar(bool enabled, uint64_t total_frames, uint32_t rate)
    : enabled_(enabled && total_frames > 0),
      total_(total_frames),
      rate_(rate),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

progress_bar::~progress_bar() { finish(); }

bool progress_bar::stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void progress_bar::update(uint64_t frames_done, const std::string& where) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && frames_done < total_) return;
  last_ = now;
  constexpr int width = 30;
  uint64_t done = frames_done > total_ ? total_ : frames_done;
  int filled = static_cast<int>(done * width / total_);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '-';
  bar[width] = '\0';
  double seconds = static_cast<double>(done) / rate_;
  double elapsed = std::chrono::duration<double>(now - start_).count();
  double speed = elapsed > 0 ? seconds / elapsed : 0.0;
  int minutes = static_cast<int>(seconds / 60);
  std::fprintf(stderr, "\r[%s] %3d%%  %s  %d:%04.1f rendered  %.0fx   ", bar,
               static_cast<int>(done * 100 / total_), where.c_str(), minutes,
               seconds - minutes * 60.0, speed);
  std::fflush(stderr);
  drawn_ = true;
}

void progress_bar::finish() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace modhost
