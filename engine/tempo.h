#pragma once
// Tick length from tempo: a tick lasts 2.5 s / tempo, and tick_len counts it
// in 1/256 of an output frame, so tick_len = sample_rate x 256 x 25 / (tempo
// x 10) = sample_rate x 6400 / (tempo x 10), rounded down. The product fits
// 32 bits for every 16-bit rate. Command F sets it with tempi 32..255, the
// host with the starting tempo 125 and to size the echo ring. A division: row
// rate only.

#include <stdint.h>

// The tempo every song starts at, until a command F of 32 or more sets another.
constexpr uint32_t starting_tempo = 125;

inline int32_t tick_len_for_tempo(uint32_t sample_rate, uint32_t tempo) {
  return static_cast<int32_t>(sample_rate * 6400u / (tempo * 10u));
}
