#pragma once
// Builds 31-sample module files in memory for the differential tests: songs
// that use every row command, every sample-name directive and the echo
// levels, in 4, 6 or 8 channels.

#include <cstdint>
#include <string>
#include <vector>

struct made_sample {
  std::string name;            // up to 22 bytes, zero bytes allowed
  uint8_t finetune = 0;
  uint8_t volume = 64;
  std::vector<int8_t> data;    // even length
  uint32_t loop_start = 0;     // bytes, even
  uint32_t loop_len = 0;       // bytes, even; 0 or 2: no loop
};

class module_maker {
 public:
  explicit module_maker(int channels) : channels_(channels) {}

  made_sample& sample(int number) { return samples_[number - 1]; }  // 1..31
  int add_pattern();                                                 // returns its number
  void cell(int pattern, int row, int channel, int sample, int period, int command, int param);
  void order(std::vector<uint8_t> entries) { order_ = std::move(entries); }
  int channels() const { return channels_; }

  // The module file: header, patterns, sample data.
  std::vector<uint8_t> bytes() const;

 private:
  int channels_;
  made_sample samples_[31];
  std::vector<std::vector<uint8_t>> patterns_;
  std::vector<uint8_t> order_{0};
};

// Sample data generators, deterministic.
std::vector<int8_t> saw_wave(uint32_t length, uint32_t period);
std::vector<int8_t> square_wave(uint32_t length, uint32_t period);
std::vector<int8_t> noise(uint32_t length, uint32_t seed);

// A song whose rows use every command 0..15 with their parameters, every
// E sub-command, note starts with and without sample numbers, and samples
// carrying every directive letter and echo level.
std::vector<uint8_t> every_command_song(int channels);

// One pattern for measurements: the first `sounding` channels each start one
// long note of a looping sample named sample_name in row 0 (no commands);
// the other channels stay silent.
std::vector<uint8_t> plain_song(int channels, const std::string& sample_name, int sounding);
