#pragma once
// The row commands the engine reads, and the constants that give their
// parameters a meaning: named once here for the engine (row_interpreter.cpp)
// and for the host's walks, check and fix, which must read a cell exactly as
// the engine does.

#include <stdint.h>

// Row commands: the low nibble of a cell's byte 2.
enum row_command : uint32_t {
  command_none = 0x0,             // 000 nothing; 0xy a tracker's arpeggio
  command_slide_up = 0x1,         // period down by the parameter each tick
  command_slide_down = 0x2,       // period up by the parameter each tick
  command_tone_portamento = 0x3,  // slide toward the cell's note
  command_vibrato = 0x4,          // a tracker's; the engine does nothing
  command_portamento_volume = 0x5,  // a tracker's 3 and A; the engine does nothing
  command_sweep_speed = 0x6,      // W directive sweep (a tracker's vibrato and A)
  command_filter = 0x7,           // C cutoff and R phase speed (a tracker's tremolo)
  command_second_cursor = 0x8,
  command_sample_offset = 0x9,
  command_volume_slide = 0xA,
  command_position_jump = 0xB,
  command_set_volume = 0xC,
  command_pattern_break = 0xD,
  command_extended = 0xE,         // the sub-command in the parameter's high nibble
  command_speed_tempo = 0xF,      // parameter 0..highest_speed speed, above it tempo
};

// E sub-commands: the parameter's high nibble. The engine acts on 1, 2, A
// and B; the others are named for what a tracker does with them.
enum extended_command : uint32_t {
  extended_filter = 0x0,
  extended_fine_slide_up = 0x1,
  extended_fine_slide_down = 0x2,
  extended_glissando = 0x3,
  extended_vibrato_waveform = 0x4,
  extended_finetune = 0x5,
  extended_pattern_loop = 0x6,
  extended_tremolo_waveform = 0x7,
  extended_panning = 0x8,
  extended_retrigger = 0x9,
  extended_fine_volume_up = 0xA,
  extended_fine_volume_down = 0xB,
  extended_note_cut = 0xC,
  extended_note_delay = 0xD,
  extended_pattern_delay = 0xE,
  extended_invert_loop = 0xF,
};

// Command F parameters up to this set the speed, above it the tempo.
constexpr uint32_t highest_speed = 31;
// The highest volume a sample or command C means (the engine takes C as given).
constexpr uint32_t highest_volume = 64;
// Command 8 with this parameter returns the voice to its main cursor.
constexpr uint32_t second_cursor_off = 255;

// The bounds commands 1 and 2 slide the period within, and those of 3.
constexpr int32_t slide_period_max = 1814;
constexpr int32_t slide_period_min = 54;
constexpr int32_t porta_period_max = 1900;
constexpr int32_t porta_period_min = 10;
