#pragma once
// A one-line progress bar on standard error, drawn only when standard error
// is a terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace modhost {

class progress_bar {
 public:
  progress_bar(bool enabled, uint64_t total_frames, uint32_t rate);
  ~progress_bar();
  // where: the song position, such as "order 3 row 12".
  void update(uint64_t frames_done, const std::string& where);
  void finish();
  bool enabled() const { return enabled_; }

  static bool stderr_is_terminal();

 private:
  bool enabled_;
  uint64_t total_;
  uint32_t rate_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool drawn_ = false;
};

}  // namespace modhost
