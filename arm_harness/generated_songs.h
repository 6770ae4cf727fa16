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

// Voices as songs use the directives and the second cursor, for the cost of
// the general path: every channel plays a looping sample through two
// patterns, notes every 4 to 16 rows. Channel 0's sample is named "@C"
// (the filter), channel 1's "@A" (smoothing), channel 3's "@CW" (the filter
// swept); channel 2's is plain, with an 8xy on every row, which this engine
// reads as the second cursor (where a song meant panning), as channel 1 has
// on every other row. The channels of a 6- or 8-channel song repeat these.
std::vector<uint8_t> directive_song(int channels);
