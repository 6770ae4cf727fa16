#pragma once
// The song as the engine reads it: pattern cells, the sample headers reached
// through the song block, the directive list and echo level of a sample name,
// the note lookup and the step rule. Everything here only reads.
//
// Song block: song length at byte 950, order table at bytes 952..1079, 31 LE
// pointers to 30-byte sample headers at 1084. Sample header: name 0..21
// (byte 21 the echo level), LE u16 length at 22, finetune at 24, volume at
// 25, LE u16 loop start at 26 and loop length at 28, all byte counts.

#include <stdint.h>

#include "call_context.h"

constexpr uint32_t song_length_offset = 950;
constexpr uint32_t order_table_offset = 952;
constexpr uint32_t order_table_entries = 128;
constexpr uint32_t sample_pointer_offset = 1084;
constexpr uint32_t song_block_bytes = 1208;
constexpr uint32_t sample_count = 31;
constexpr uint32_t sample_header_bytes = 30;
constexpr uint32_t pattern_rows = 64;
constexpr uint32_t notes_per_row = 60;        // period table row: one finetune
constexpr uint32_t period_table_entries = 960;
constexpr uint32_t note_table_entries = 4096;

// One decoded pattern cell.
struct pattern_cell {
  uint32_t sample;   // 0 = none, 1..31 (a value above 31 is left to the caller)
  uint32_t period;   // 12 bits, 0 = none
  uint32_t command;  // 0..15
  uint32_t param;    // 0..255
};

inline pattern_cell decode_cell(const uint8_t* cell) {
  pattern_cell c;
  c.sample = (cell[0] & 0xF0u) | (static_cast<uint32_t>(cell[2]) >> 4);
  c.period = (static_cast<uint32_t>(cell[0] & 0x0Fu) << 8) | cell[1];
  c.command = cell[2] & 0x0Fu;
  c.param = cell[3];
  return c;
}

inline uint32_t load_le16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Directive bits of a 22-byte sample name: when byte 0 is '@', the letters
// A S D C R W among bytes 1..19 up to the next '@'.
uint32_t directive_flags(const uint8_t* name);

// Echo send level of name byte 21: the byte when it is 32 or less, else 0.
inline int32_t echo_level(uint8_t byte) { return byte <= 32 ? byte : 0; }

// Where a voice playing a sample stops or wraps: the loop's end when the
// sample loops (a loop length above 2), else its length. Byte counts.
inline uint16_t voice_end(uint32_t length, uint32_t loop_start, uint32_t loop_len) {
  return static_cast<uint16_t>(loop_len > 2 ? loop_start + loop_len : length);
}

// Step rule: step_base / period, unsigned, rounded down; a period of 0 gives 0.
// A software division on the handheld: row and tick rate only.
inline int32_t step_for_period(uint32_t step_base, int32_t period) {
  const uint32_t divisor = static_cast<uint32_t>(period);
  return divisor == 0 ? 0 : static_cast<int32_t>(step_base / divisor);
}

// The resolved song block (1208 bytes).
inline const uint8_t* song_block(const call_context& call) {
  return resolve(call.space, call.song, song_block_bytes, 4);
}

// The 30-byte header of sample index 0..30 (sample number - 1).
const uint8_t* sample_header(const call_context& call, uint32_t index);

// Address of the sample data of index 0..30 from the sample table.
uint32_t sample_data_address(const call_context& call, uint32_t index);

// period_table[index]; an index beyond the table reads entry 0.
int32_t period_entry(const call_context& call, uint32_t index);

// period_table[finetune x 60 + note], finetune taken as its low 4 bits and
// the note held to 0..59.
int32_t table_period(const call_context& call, uint32_t finetune, uint32_t note);

// Note lookup: the period that a cell period plays with this finetune byte.
int32_t note_period(const call_context& call, uint32_t finetune, uint32_t cell_period);
