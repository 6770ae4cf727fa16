#pragma once
// The terms of the mix that the voice renderer, the output stage and their
// desktop lanes (voice_lanes.h, output_lanes.h) all write with: each formula
// here once, used from here by every form of the pipeline.

#include <stdint.h>

#include "arith.h"
#include "output_stage.h"

// The interpolated value between the taps a and b at fraction frac (16
// bits: the second tap's weight). The two weights are 65535 - frac (written
// frac ^ 0xffff) and frac; each product is shifted on its own. The bytes are
// the narrow factors.
inline int32_t interpolate(int32_t a, int32_t b, uint32_t frac) {
  return (mul_narrow(static_cast<int32_t>(frac ^ 0xffffu), a) >> 16) +
         (mul_narrow(static_cast<int32_t>(frac), b) >> 16);
}

// A voice's echo send for a frame: its left and right products at its send
// level (0..32).
inline int32_t send_term(int32_t left, int32_t right, int32_t level) {
  return mul32(add32(left, right) >> 6, level) >> 5;
}

// A record's meter: the running left sum after its own product, >> 14,
// without sign, its low 16 bits.
inline uint16_t meter_of(int32_t left_sum) { return static_cast<uint16_t>(abs32(left_sum >> 14)); }

// A frame's output value: v through master_volume and the clamp.
inline int16_t output_value(int32_t master_volume, int32_t v) {
  return static_cast<int16_t>(clamp_sample(mul32(master_volume, v) >> 8));
}
