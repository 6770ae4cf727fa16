#pragma once
// The block shared by the host and the engine. Layout, widths and byte orders
// are an interface with the host: every offset is checked below.
//
// Byte-order classes:
//   LE   little-endian at all times
//   BEX  big-endian between calls, exchanged by convert_all at the start and
//        end of every playback call (little-endian during the call)
//   BEU  big-endian at all times, exchanged by the engine at each use
//
// Each field: offset, class, what it holds (unit, range) and who writes it.
// "host" alone means the engine only reads it; reserved bytes belong to the
// host and are never touched by the engine.

#include <stddef.h>
#include <stdint.h>

struct player_state {
  uint8_t reserved_0[8];    //   0
  uint32_t wave_table;      //   8 LE  address of 256 unsigned bytes (R directive); host
  uint32_t capture_buf;     //  12 LE  address of >= 60000 signed bytes; host (engine fills them)
  int32_t capture_count;    //  16 LE  next capture index: 0..59999 capture mode, >= 60000
                            //         playback, never negative; host, capture calls
  uint32_t echo_buf;        //  20 LE  address of the echo ring (int16 cells), 0 = no echo;
                            //         host (engine writes the ring)
  int32_t echo_ticks;       //  24 LE  ring length in ticks, >= 1 with an echo; host
  int32_t echo_pos;         //  28 LE  ring position in bytes, 0..echo_len - 1; host, and the
                            //         engine at the end of every playback call
  uint8_t reserved_32[4];   //  32
  int32_t echo_feedback;    //  36 LE  feedback gain in 1/256 on the sum of two neighbour
                            //         cells (128: their mean); host
  uint8_t reserved_40[16];  //  40
  uint32_t render_buf;      //  56 BEU address of the 8-bit render copy (60001 bytes), 0 =
                            //         none; host, set to 0 by the render copy when it ends
  int32_t render_pos;       //  60 BEU next index in render_buf, the copy ends above 60000;
                            //         host, render copy
  int32_t render_step;      //  64 BEU frames per copied byte, >= 1; host
  uint8_t reserved_68[4];   //  68
  uint32_t channels;        //  72 BEX address of num_channels records, 128 bytes apart;
                            //         host (engine keeps the records)
  int32_t tick_acc;         //  76 BEX progress through the tick in 1/256 frame; host at the
                            //         start, tick sequencer
  int32_t tick_len;         //  80 BEX tick length in 1/256 frame, > 0 (tick_len_for_tempo);
                            //         host, worknote (command F with 32..255)
  int32_t tick_count;       //  84 BEX tick boundaries left until the next row; host at the
                            //         start, tick sequencer, worknote (command F 0..31)
  int32_t speed;            //  88 BEX ticks per row, 0..31; host, worknote (command F 0..31)
  int32_t tempo;            //  92 BEX beats per minute last set, 32..255; worknote (command
                            //         F), never read
  uint8_t reserved_96[4];   //  96
  uint32_t patterns;        // 100 LE  address of 256 LE pattern pointers; host
  uint8_t reserved_104[4];  // 104
  uint32_t song;            // 108 LE  address of the song block (song_data.h); host
  uint8_t reserved_112[4];  // 112
  uint32_t preview;         // 116 BEX address of the preview channel record; host (engine
                            //         keeps the record in mode 1)
  uint8_t reserved_120[4];  // 120
  uint32_t period_table;    // 124 BEX address of 960 LE u16 periods, 16 rows of 60; host
  uint32_t step_base;       // 128 BEX 16.16 step = step_base / period; host (from its period
                            //         clock and sample_rate)
  uint32_t note_table;      // 132 BEX address of 4096 note bytes 0..59; host
  uint8_t reserved_136[4];  // 136
  uint32_t samples;         // 140 LE  address of 31 LE sample data pointers; host
  uint8_t reserved_144[8];  // 144
  int32_t callback_flag;    // 152 BEX 1 after every playback call; engine sets, host clears
  uint16_t order_pos;       // 156 BEX order table index 0..127; host, tick sequencer,
                            //         worknote (commands B and D)
  uint16_t row_offset;      // 158 BEX cell index of the next row: row 0..63 x num_channels;
                            //         host, tick sequencer, worknote (B and D)
  uint16_t playing;         // 160 BEX 0 = no voice is rendered; host
  uint16_t sample_rate;     // 162 BEX output frames per second, 1..65535; host
  uint8_t reserved_164[2];  // 164
  uint16_t num_channels;    // 166 LE  voices, records, cells per row: 4, 6 or 8; host
                            //         (a call takes at most max_channels of them)
  uint16_t master_volume;   // 168 LE  output gain in 1/256, 256 = unity; host
  uint8_t reserved_170[60]; // 170
  int8_t mode;              // 230 byte 0 idle, 1 preview, 2 song, 3 pattern loop; host
  uint8_t reserved_231[1];  // 231 padding to a whole word
};

// The most voices the engine plays. A block that names more is played with
// the first max_channels records and rows of that many cells, so that a
// call's cost per frame stays fixed whatever the field holds.
constexpr uint32_t max_channels = 8;

static_assert(offsetof(player_state, wave_table) == 8);
static_assert(offsetof(player_state, capture_buf) == 12);
static_assert(offsetof(player_state, capture_count) == 16);
static_assert(offsetof(player_state, echo_buf) == 20);
static_assert(offsetof(player_state, echo_ticks) == 24);
static_assert(offsetof(player_state, echo_pos) == 28);
static_assert(offsetof(player_state, echo_feedback) == 36);
static_assert(offsetof(player_state, render_buf) == 56);
static_assert(offsetof(player_state, render_pos) == 60);
static_assert(offsetof(player_state, render_step) == 64);
static_assert(offsetof(player_state, channels) == 72);
static_assert(offsetof(player_state, tick_acc) == 76);
static_assert(offsetof(player_state, tick_len) == 80);
static_assert(offsetof(player_state, tick_count) == 84);
static_assert(offsetof(player_state, speed) == 88);
static_assert(offsetof(player_state, tempo) == 92);
static_assert(offsetof(player_state, patterns) == 100);
static_assert(offsetof(player_state, song) == 108);
static_assert(offsetof(player_state, preview) == 116);
static_assert(offsetof(player_state, period_table) == 124);
static_assert(offsetof(player_state, step_base) == 128);
static_assert(offsetof(player_state, note_table) == 132);
static_assert(offsetof(player_state, samples) == 140);
static_assert(offsetof(player_state, callback_flag) == 152);
static_assert(offsetof(player_state, order_pos) == 156);
static_assert(offsetof(player_state, row_offset) == 158);
static_assert(offsetof(player_state, playing) == 160);
static_assert(offsetof(player_state, sample_rate) == 162);
static_assert(offsetof(player_state, num_channels) == 166);
static_assert(offsetof(player_state, master_volume) == 168);
static_assert(offsetof(player_state, mode) == 230);
static_assert(sizeof(player_state) == 232);

// The engine touches bytes 0..230 only; the host allocates at least this many.
constexpr uint32_t player_state_extent = 231;
