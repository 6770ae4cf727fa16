#pragma once
// Songs for the differential tests and the image benchmark: one that uses
// every row command, every sample-name directive and the echo levels, and a
// plain one for measurements, in 4, 6 or 8 channels.

#include <cstdint>
#include <string>
#include <vector>

#include "module_builder.h"

// A song whose rows use every command 0..15 with their parameters, every
// E sub-command, note starts with and without sample numbers, and samples
// carrying every directive letter and echo level.
std::vector<uint8_t> every_command_song(int channels);

// One pattern for measurements: the first `sounding` channels each start one
// long note of a looping sample named sample_name in row 0 (no commands);
// the other channels stay silent.
std::vector<uint8_t> plain_song(int channels, const std::string& sample_name, int sounding);
