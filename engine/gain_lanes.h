#pragma once
// The desktop's output stage without echo in 16-byte vectors, 8 frames at a
// time, for the processors whose lanes are that wide: SSE2 (every x86-64),
// WebAssembly's SIMD, arm64. The rule is gain_frame in output_stage.cpp:
// each sum >> 4 through master_volume and the clamp, left and right.
//
// - The products in 32-bit lanes; at master_volume 256 (the host's unity
//   gain) v x 256 >> 8 keeps the low 24 bits of v = sum >> 4 with their
//   sign, which is (sum << 4) >> 8: two shifts, where SSE2 has no 32-bit
//   multiply of its own.
// - The values narrowed to 16 bits with saturation (-32768..32767), then
//   clamped to -32765..32765 in 16-bit lanes: both bounds of the clamp lie
//   inside the saturation's, so a value beyond them comes to the same
//   bound either way.
// - The left and right values of each frame side by side by one interleave.
// Proved equal to the rule by tests/engine (OutputStage.GainOfRunsMatchesTheRule,
// at master_volume 256 and others, in every version's tests).

#include <stdint.h>

#include "output_stage.h"
#include "wide_lanes.h"

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__wasm_simd128__) || defined(__ARM_NEON))
#define GAIN_WORD_LANES 1

typedef int32_t gain_quad __attribute__((vector_size(16)));
typedef uint32_t gain_uquad __attribute__((vector_size(16)));
typedef int16_t gain_octet __attribute__((vector_size(16)));

// The 8 values of a and b (4 each) in 16 bits, each held to -32768..32767.
WIDE_LANES_INLINE gain_octet saturating_words(gain_quad a, gain_quad b) {
#if defined(__SSE2__)
  return __builtin_ia32_packssdw128(a, b);
#elif defined(__wasm_simd128__)
  return __builtin_wasm_narrow_s_i16x8_i32x4(a, b);
#else
  a = a < -32768 ? -32768 : a;
  a = a > 32767 ? 32767 : a;
  b = b < -32768 ? -32768 : b;
  b = b > 32767 ? 32767 : b;
  typedef int16_t gain_half __attribute__((vector_size(8)));
  return __builtin_shufflevector(__builtin_convertvector(a, gain_half),
                                 __builtin_convertvector(b, gain_half), 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

// Frames f .. f + 7 of sums into out, master_volume mv (256 with Unity).
template <bool Unity>
WIDE_LANES_INLINE void gain_octet_frames(int32_t mv, const mix_chunk& sums, int16_t* out,
                                         uint32_t f) {
  const gain_uquad volume = gain_uquad{} + static_cast<uint32_t>(mv);
  const auto value = [&](const int32_t* at) {
    gain_quad v;
    __builtin_memcpy(&v, at, sizeof v);
    if (Unity) return __builtin_bit_cast(gain_quad, __builtin_bit_cast(gain_uquad, v) << 4) >> 8;
    return __builtin_bit_cast(gain_quad, volume * __builtin_bit_cast(gain_uquad, v >> 4)) >> 8;
  };
  gain_octet left = saturating_words(value(sums.left + f), value(sums.left + f + 4));
  gain_octet right = saturating_words(value(sums.right + f), value(sums.right + f + 4));
  left = left < -32765 ? -32765 : left;
  left = left > 32765 ? 32765 : left;
  right = right < -32765 ? -32765 : right;
  right = right > 32765 ? 32765 : right;
  const gain_octet first = __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11);
  const gain_octet second = __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15);
  __builtin_memcpy(out + 2 * f, &first, sizeof first);
  __builtin_memcpy(out + 2 * f + 8, &second, sizeof second);
}

// The whole frames of 8 from frame 0 on; returns the first frame left.
WIDE_LANES_INLINE uint32_t gain_octets(int32_t mv, const mix_chunk& sums, int16_t* out,
                                       uint32_t frames) {
  uint32_t f = 0;
  if (mv == 256) {
    for (; f + 8 <= frames; f += 8) gain_octet_frames<true>(mv, sums, out, f);
  } else {
    for (; f + 8 <= frames; f += 8) gain_octet_frames<false>(mv, sums, out, f);
  }
  return f;
}
#endif
