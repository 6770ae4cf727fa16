#pragma once
// The line modhost prints after each song it renders: the output's name, its
// duration, its peak level and how many values the output stage clipped.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sound_level.h"

namespace modhost {

// "out.wav  0:12.000  peak -3.1 dBFS  0 clipped"
std::string summary_line(const std::string& output, uint64_t frames, uint32_t rate,
                         const sound_level& levels);

}  // namespace modhost
