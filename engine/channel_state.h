#pragma once
// One voice: 128 bytes, 4-byte aligned. The channel array is little-endian at
// all times; the preview record keeps eight fields big-endian between calls
// (marked BEX), exchanged by convert_channel around every preview call.
// Positions and steps are 16.16 byte positions in the sample data; lengths
// and loop bounds are byte counts; periods are entries of the period table.
//
// Each field: offset, what it holds (unit, range) and who writes it:
// worknote (a row's cell), effect (every tick), the renderer (every frame),
// the host. The preview record is the host's and the renderer's alone.

#include <stddef.h>
#include <stdint.h>

// Directive bits of flags, from the sample name.
constexpr uint32_t directive_smooth = 0x01;  // A
constexpr uint32_t directive_glide = 0x02;   // S
constexpr uint32_t directive_drive = 0x04;   // D
constexpr uint32_t directive_filter = 0x08;  // C
constexpr uint32_t directive_wave = 0x10;    // R
constexpr uint32_t directive_sweep = 0x20;   // W

struct channel_state {
  uint32_t flags;          //   0 directive bits above, 0 = no stage runs; worknote (at every
                           //     cell naming a sample)
  int32_t smooth_prev;     //   4 A: previous smoothed voice value, sample units; renderer
  int32_t glide_target;    //   8 S: 16.16 step to glide toward; worknote
  int32_t glide_speed;     //  12 S: step change per frame, 16.16; worknote
  int32_t dist_acc;        //  16 D: accumulator, -64..64, cleared every frame; renderer
  int32_t cutoff;          //  20 C: filter coefficient 0..255 (255 passes, 0 holds); worknote
                           //     (255 at a note, command 7)
  int32_t filter_state;    //  24 C: one-pole filter state, sample units x 256; renderer
  uint32_t res_shift;      //  28 R: right shift of the wave byte, low 8 bits count, 8 or
                           //     more silence it; host
  int32_t res_speed;       //  32 R: phase increment per frame (parameter << 17); worknote
                           //     (command 7)
  int32_t res_phase;       //  36 R: phase mod 2^32, bits 23..16 index the wave table;
                           //     renderer
  int32_t sweep_pos;       //  40 W: 16.16 coefficient, 0x10000..0xff0000; worknote (0 at a
                           //     note), renderer
  int32_t sweep_delta;     //  44 W: change of sweep_pos per frame, +-sweep_speed; renderer
  int32_t sweep_speed;     //  48 W: sweep size per frame (parameter x 64); worknote (command 6)
  int32_t stretch_step;    //  52 second cursor step, 16.16, 0 = none; worknote (command 8)
  uint32_t stretch_pos;    //  56 second cursor position, 16.16; worknote, renderer
  int32_t ramp;            //  60 crossfade weight of ramp_from: 255 at its start, 4 less a
                           //     frame, none at 0 or below; worknote, effect, renderer
  int32_t ramp_from;       //  64 value faded out: last_out when the crossfade began;
                           //     worknote, effect
  int32_t last_out;        //  68 voice value of the last frame after volume and crossfade,
                           //     before pan; 0 past an unlooped end; renderer
  int32_t echo_send;       //  72 BEX echo send level 0..32 (name byte 21); worknote
  uint32_t data;           //  76 BEX address of signed 8-bit sample data, 0 = silent;
                           //     worknote, renderer (0 when an unlooped sample ends)
  int32_t period;          //  80 current period, 0 = none; worknote, effect
  int32_t step;            //  84 BEX 16.16 bytes per output frame (step_base / period);
                           //     worknote, effect, renderer (S glide)
  uint32_t pos;            //  88 BEX 16.16 position in data; worknote (0 at a note,
                           //     command 9), effect (second cursor), renderer
  int32_t porta_target;    //  92 tone portamento target period; worknote
  uint16_t sample;         //  96 sample index 0..30 (sample number - 1); worknote
  uint16_t length;         //  98 BEX sample length in bytes, 0..65535; worknote
  uint16_t loop_start;     // 100 BEX loop start in bytes; worknote
  uint16_t loop_len;       // 102 BEX loop length in bytes, <= 2: no loop; worknote
  uint16_t end;            // 104 BEX bound of pos: loop_start + loop_len when looping, else
                           //     length; worknote
  int16_t period_slide;    // 106 period change per tick, 0 = none; worknote, effect (0 at a
                           //     bound)
  int16_t slide_param;     // 108 remembered parameter of commands 1, 2, 3; worknote
  uint16_t period_max;     // 110 upper bound of the period slide (1814, or a portamento
                           //     bound); worknote
  uint16_t period_min;     // 112 lower bound of the period slide (54, or a portamento
                           //     bound); worknote
  uint16_t vol_up;         // 114 volume increase per tick, 0..15; worknote, effect
  uint16_t vol_down;       // 116 volume decrease per tick, 0..15; worknote, effect
  uint16_t vol_left;       // 118 gain in the left output; host
  uint16_t vol_right;      // 120 gain in the right output; host
  uint16_t meter;          // 122 level for the host, never negative; renderer, never read
  uint8_t reserved_124[2]; // 124 the host's
  int8_t volume;           // 126 channel volume, normally 0..64, read signed (a byte of
                           //     128 or more plays negative); worknote, effect
  uint8_t reserved_127;    // 127 the host's
};

static_assert(offsetof(channel_state, smooth_prev) == 4);
static_assert(offsetof(channel_state, glide_target) == 8);
static_assert(offsetof(channel_state, glide_speed) == 12);
static_assert(offsetof(channel_state, dist_acc) == 16);
static_assert(offsetof(channel_state, cutoff) == 20);
static_assert(offsetof(channel_state, filter_state) == 24);
static_assert(offsetof(channel_state, res_shift) == 28);
static_assert(offsetof(channel_state, res_speed) == 32);
static_assert(offsetof(channel_state, res_phase) == 36);
static_assert(offsetof(channel_state, sweep_pos) == 40);
static_assert(offsetof(channel_state, sweep_delta) == 44);
static_assert(offsetof(channel_state, sweep_speed) == 48);
static_assert(offsetof(channel_state, stretch_step) == 52);
static_assert(offsetof(channel_state, stretch_pos) == 56);
static_assert(offsetof(channel_state, ramp) == 60);
static_assert(offsetof(channel_state, ramp_from) == 64);
static_assert(offsetof(channel_state, last_out) == 68);
static_assert(offsetof(channel_state, echo_send) == 72);
static_assert(offsetof(channel_state, data) == 76);
static_assert(offsetof(channel_state, period) == 80);
static_assert(offsetof(channel_state, step) == 84);
static_assert(offsetof(channel_state, pos) == 88);
static_assert(offsetof(channel_state, porta_target) == 92);
static_assert(offsetof(channel_state, sample) == 96);
static_assert(offsetof(channel_state, length) == 98);
static_assert(offsetof(channel_state, loop_start) == 100);
static_assert(offsetof(channel_state, loop_len) == 102);
static_assert(offsetof(channel_state, end) == 104);
static_assert(offsetof(channel_state, period_slide) == 106);
static_assert(offsetof(channel_state, slide_param) == 108);
static_assert(offsetof(channel_state, period_max) == 110);
static_assert(offsetof(channel_state, period_min) == 112);
static_assert(offsetof(channel_state, vol_up) == 114);
static_assert(offsetof(channel_state, vol_down) == 116);
static_assert(offsetof(channel_state, vol_left) == 118);
static_assert(offsetof(channel_state, vol_right) == 120);
static_assert(offsetof(channel_state, meter) == 122);
static_assert(offsetof(channel_state, volume) == 126);
static_assert(sizeof(channel_state) == 128);
