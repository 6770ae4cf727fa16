#pragma once
// The line modhost prints after each song it renders: the output's name, its
// duration, its peak level and how many values the output stage clipped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace modhost {

class level_meter {
 public:
  void add(const int16_t* values, size_t count);
  // The largest magnitude, 0..32768.
  uint32_t peak() const { return peak_; }
  // Values at the output stage's limit.
  uint64_t clipped() const { return clipped_; }

 private:
  uint32_t peak_ = 0;
  uint64_t clipped_ = 0;
};

// "1:02.345": minutes, seconds and milliseconds.
std::string duration_text(double seconds);

// "out.wav  0:12.000  peak -3.1 dBFS  0 clipped"
std::string summary_line(const std::string& output, uint64_t frames, uint32_t rate,
                         const level_meter& levels);

}  // namespace modhost
