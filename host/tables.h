#pragma once
// The four lookup tables the desktop host gives the engine. Their values are
// fixed so that a render is the same on every machine.

#include <array>
#include <cstdint>

// 16 rows of 60 periods, row f for finetune byte f (0..7: +0..+7, 8..15: -8..-1).
std::array<uint16_t, 960> make_period_table();

// Entry p: the note 0..59 of finetune row 0 whose period is nearest to p
// (the smaller note on a tie); entry 0 is 0.
std::array<uint8_t, 4096> make_note_table();

// floor(3546895 x 65536 / sample_rate); 0 for a rate of 0.
uint32_t compute_step_base(uint32_t sample_rate);

// Entry i = floor(128 + 127 sin(2 pi i / 256) + 0.5).
std::array<uint8_t, 256> make_wave_table();

