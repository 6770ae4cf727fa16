#pragma once
// How many channels a tracker reads in a module file. A "M.K." file says 4,
// but one tracker wrote 8-channel songs under it; trackers take such a file
// as 8 channels only when all of these hold:
//   - its size is exactly an 8-channel module's: header, patterns x 2,048,
//     then the samples (a 4-channel song with patterns x 1,024 trailing
//     bytes passes this test alone);
//   - the restart byte is 0;
//   - every sample has a finetune byte of 0, and every sample with data
//     volume 64 (an empty sample's volume does not count); some sample has
//     data;
//   - its patterns read as 8 channels (their second half lies where the
//     4-channel reading has sample data) are plausible: a cell is
//     implausible when its sample number is above 31 or its period is
//     neither 0 nor one of the period table's notes C-1..B-3, and more than
//     10 % implausible cells rule the file out.
// The handheld, render and the converters keep the signature's 4 channels;
// the check's tracker reading, info and fix's advice take this one.

#include <cstdint>
#include <span>
#include <string>

struct tracker_channels {
  uint32_t channels = 4;         // as a tracker reads the file
  bool eight_channel_mk = false; // a "M.K." file read as 8 channels
  // For a "M.K." file whose size fits 8 channels: why it is or is not read
  // so, in words; "" for every other file.
  std::string reason;
  double implausible_share = 0;  // of the cells read as 8 channels, when the size fits
};

// The reading of a module file's bytes (a song database's module bytes).
// Files without a "M.K." signature keep the signature's channels.
tracker_channels read_tracker_channels(std::span<const uint8_t> module);
