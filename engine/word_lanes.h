#pragma once
// Pass 2 of the desktop's plain voice (mix_tap_pairs in voice_lanes.h) by
// hand, in vectors of 16 bytes (8 frames: SSE2, which every x86-64 has;
// WebAssembly's SIMD and arm64 in the compiler's own form) and of 32 bytes
// (16 frames: AVX2); AVX-512 has its own, mix_tap_pairs_by_words in
// voice_lanes.h. The loop in voice_lanes.h is the rule: in a function
// compiled in versions for several processors GCC does not widen it at all
// for these (it cannot tell that the stores into the sums leave the pairs
// alone), so each step is written here in lanes.
//
// The same steps as the loop, in the same order, each lane one frame:
// - the fractions and the interpolation in 16-bit lanes (pair_value: the
//   high halves of the two weights' products, plus the tap that the weight
//   of 32768 or more lacks);
// - without Narrow, value x volume in 16 bits (it fits, see mix_tap_pairs);
// - the products value x gain in 32-bit lanes, half the frames at a time,
//   by the multiply-add of 16-bit pairs where the processor has it: the
//   widened value's low half times the gain's lane (the gain in its low
//   half, 0 above) is value x gain read as signed, and the gain of 32768 or
//   more gets the value << 16 it lacks (as in the loop);
// - the sends and the sums in 32-bit lanes, wrapping at 2^32.
// Proved equal to mix_tap_pairs by tests/engine (PlainRunsInLanes.ByWords*,
// in the tests of every version that has these lanes).

#include <stdint.h>

#include "arith.h"
#include "output_stage.h"
#include "voice_lanes.h"
#include "wide_lanes.h"

#if defined(__GNUC__) && (defined(__SSE2__) || defined(__wasm_simd128__) || defined(__ARM_NEON))
#define MIX_WORD_LANES 1

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// high(~w, a) + high(w, b) in 16-bit lanes without a wider product, high
// (x, y) = (x * y) >> 16, for taps a and b within -128..127: with a weight
// of 256 hi + lo (hi signed, lo 0..255) the product is 256 H + L, H = hi x
// tap and L = lo x tap, each within 16 bits, and floor((256 H + L) / 65536)
// = floor((H + floor(L / 256)) / 256). ~w's bytes are ~hi and 255 - lo.
// Proved equal to the products' high halves for every weight and first tap
// by tests/engine (WordLanes.WeightedByBytes).
template <class Words>
WIDE_LANES_INLINE Words weighted_by_bytes(Words w, Words a, Words b) {
  const Words hi = w >> 8;
  const Words lo = w & 0xff;
  return ((~hi * a + (((lo ^ 0xff) * a) >> 8)) >> 8) + ((hi * b + ((lo * b) >> 8)) >> 8);
}

// The vector types of a width (in bytes) and the steps that take a
// processor's own instruction.
template <uint32_t Bytes>
struct word_lanes;

template <>
struct word_lanes<16> {
  static constexpr uint32_t frames = 8;
  typedef int16_t words __attribute__((vector_size(16)));
  typedef uint16_t uwords __attribute__((vector_size(16)));
  typedef int32_t dwords __attribute__((vector_size(16)));
  typedef uint32_t udwords __attribute__((vector_size(16)));
  static constexpr uwords index = {0, 1, 2, 3, 4, 5, 6, 7};

#if defined(__SSE2__)
  // (a x b) >> 16 in each lane.
  static WIDE_LANES_INLINE words high(words a, words b) { return __builtin_ia32_pmulhw128(a, b); }
#endif
  // high(~w, a) + high(w, b), a and b taps (within -128..127).
  static WIDE_LANES_INLINE words weighted(words w, words a, words b) {
#if defined(__SSE2__)
    return high(~w, a) + high(w, b);
#else
    // No instruction takes the high halves of 16-bit products here (the
    // 32-bit products and a shuffle of their halves took three times as
    // many as the bytes).
    return weighted_by_bytes(w, a, b);
#endif
  }
#if !defined(__SSE2__)
  static WIDE_LANES_INLINE dwords signed_low(words v) {
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), dwords);
  }
  static WIDE_LANES_INLINE dwords signed_high(words v) {
    return __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), dwords);
  }
#endif
  // Frames 0..3 and 4..7, each in the low half of a 32-bit lane, which is
  // all that times_gain and the shift by 16 read of it: with SSE2 the high
  // half is a copy (one unpack), elsewhere the value's sign (the multiply
  // reads the whole lane).
  static WIDE_LANES_INLINE dwords widen_low(words v) {
#if defined(__SSE2__)
    return __builtin_bit_cast(dwords, __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3));
#else
    return signed_low(v);
#endif
  }
  static WIDE_LANES_INLINE dwords widen_high(words v) {
#if defined(__SSE2__)
    return __builtin_bit_cast(dwords, __builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7));
#else
    return signed_high(v);
#endif
  }
  // wide's value x the gain (gains: its 16 bits in the low half of each
  // lane, 0 above), both read as signed.
  static WIDE_LANES_INLINE dwords times_gain(dwords wide, dwords gains) {
#if defined(__SSE2__)
    return __builtin_ia32_pmaddwd128(__builtin_bit_cast(words, wide),
                                     __builtin_bit_cast(words, gains));
#elif defined(__wasm_simd128__)
    return __builtin_wasm_dot_s_i32x4_i16x8(__builtin_bit_cast(words, wide),
                                            __builtin_bit_cast(words, gains));
#else
    return wide * ((gains << 16) >> 16);
#endif
  }
};

#if defined(__x86_64__)
// The AVX2 steps carry their target, so that a build for any x86-64 can
// hold them (its AVX2 version of pass 2, flattened, takes them in); a
// build for AVX2 alone has them inlined anywhere.
#if defined(__AVX2__)
#define WORD_LANES_AVX2 __attribute__((always_inline))
#else
#define WORD_LANES_AVX2 __attribute__((target("avx2")))
#endif
template <>
struct word_lanes<32> {
  static constexpr uint32_t frames = 16;
  typedef int16_t words __attribute__((vector_size(32)));
  typedef uint16_t uwords __attribute__((vector_size(32)));
  typedef int32_t dwords __attribute__((vector_size(32)));
  typedef uint32_t udwords __attribute__((vector_size(32)));
  static constexpr uwords index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

  WORD_LANES_AVX2 static inline words high(words a, words b) {
    return __builtin_ia32_pmulhw256(a, b);
  }
  WORD_LANES_AVX2 static inline words weighted(words w, words a, words b) {
    return high(~w, a) + high(w, b);
  }
  // Widened with their sign, one vpmovsxwd each (the high half first taken
  // out). GCC's conversion of 8 words makes two halves of 4 and puts them
  // together (three instructions more), so GCC takes the instruction by its
  // builtin; clang, which has no such builtin, makes the one instruction of
  // the conversion.
  WORD_LANES_AVX2 static inline dwords widen_low(words v) {
    return widen(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7));
  }
  WORD_LANES_AVX2 static inline dwords widen_high(words v) {
    return widen(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15));
  }
  typedef int16_t half_words __attribute__((vector_size(16)));
  WORD_LANES_AVX2 static inline dwords widen(half_words half) {
#if defined(__clang__)
    return __builtin_convertvector(half, dwords);
#else
    return __builtin_ia32_pmovsxwd256(half);
#endif
  }
  WORD_LANES_AVX2 static inline dwords times_gain(dwords wide, dwords gains) {
    return __builtin_ia32_pmaddwd256(__builtin_bit_cast(words, wide),
                                     __builtin_bit_cast(words, gains));
  }
};
#endif

// Frames k .. k + frames / 2 - 1 of one output (sums one of the chunk's
// arrays): set, or added to.
template <bool Store, class V>
WIDE_LANES_INLINE void put_lanes(int32_t* sums, V v) {
  if (!Store) {
    V old;
    __builtin_memcpy(&old, sums, sizeof old);
    v += old;
  }
  __builtin_memcpy(sums, &v, sizeof v);
}

template <uint32_t Bytes, bool Narrow, bool Sends, bool Store>
WIDE_LANES_INLINE void mix_word_lanes(const tap_pairs& taps, const lane_voice& voice,
                                      mix_chunk& sums, uint32_t first, uint32_t last) {
  using lanes = word_lanes<Bytes>;
  using words = typename lanes::words;
  using uwords = typename lanes::uwords;
  using dwords = typename lanes::dwords;
  using udwords = typename lanes::udwords;
  constexpr uint32_t frames = lanes::frames;
  static_assert(lane_block % frames == 0, "whole vectors in a block");
  const int32_t volume = voice.volume;
  const int16_t left16 = pass_two_gain<Narrow>(voice, voice.gain_left);
  const int16_t right16 = pass_two_gain<Narrow>(voice, voice.gain_right);
  const dwords left_gain = dwords{} + static_cast<int32_t>(static_cast<uint16_t>(left16));
  const dwords right_gain = dwords{} + static_cast<int32_t>(static_cast<uint16_t>(right16));
  const udwords left_high = udwords{} + static_cast<uint32_t>(gain_high_mask(voice.gain_left));
  const udwords right_high = udwords{} + static_cast<uint32_t>(gain_high_mask(voice.gain_right));
  const uint32_t level = static_cast<uint32_t>(voice.level);
  const words volume16 = words{} + static_cast<int16_t>(volume);
  const uint16_t step = voice.step;
  uwords fracs = static_cast<uint16_t>(voice.frac0 + first * step) + lanes::index * step;
  const uint16_t vector_step = static_cast<uint16_t>(frames * step);
  for (uint32_t k = first; k < last; k += frames, fracs += vector_step) {
    uwords pairs;
    __builtin_memcpy(&pairs, taps.pairs + k, sizeof pairs);
    // pair_value, a vector of frames at once.
    const words a = __builtin_bit_cast(words, static_cast<uwords>(pairs << 8)) >> 8;
    const words b = __builtin_bit_cast(words, pairs) >> 8;
    const words w = __builtin_bit_cast(words, fracs);
    const words second_heavy = w < 0;  // -1 where the second tap's weight is 32768 or more
    words value = lanes::weighted(w, a, b) + ((b & second_heavy) | (a & ~second_heavy));
    if (!Narrow) value *= volume16;  // scaled: fits in 16 bits
    for (uint32_t h = 0; h < 2; ++h) {
      const dwords wide = h == 0 ? lanes::widen_low(value) : lanes::widen_high(value);
      udwords left = __builtin_bit_cast(udwords, lanes::times_gain(wide, left_gain));
      udwords right = __builtin_bit_cast(udwords, lanes::times_gain(wide, right_gain));
      if (!Narrow) {
        const udwords above = __builtin_bit_cast(udwords, wide) << 16;
        left += above & left_high;
        right += above & right_high;
      }
      const uint32_t at = k + frames / 2 * h;
      put_lanes<Store>(sums.left + at, left);
      put_lanes<Store>(sums.right + at, right);
      if (Sends) {
        const udwords both = left + right;
        const udwords scaled =
            __builtin_bit_cast(udwords, __builtin_bit_cast(dwords, both) >> 6) * level;
        // the shift is arithmetic, the sum with what is there wraps as the rule's
        put_lanes<Store>(sums.send + at,
                         __builtin_bit_cast(udwords, __builtin_bit_cast(dwords, scaled) >> 5));
      } else if (Store) {
        put_lanes<true>(sums.send + at, dwords{});
      }
    }
  }
}

// The form the voice needs, as mix_tap_pairs<Store> picks it.
template <uint32_t Bytes, bool Store>
WIDE_LANES_INLINE void mix_word_lanes(const tap_pairs& taps, const lane_voice& voice,
                                      mix_chunk& sums, uint32_t first, uint32_t last) {
  const bool sends = voice.level != 0;
  if (narrow_gains(voice.volume, voice.gain_left, voice.gain_right)) {
    if (sends) {
      mix_word_lanes<Bytes, true, true, Store>(taps, voice, sums, first, last);
    } else {
      mix_word_lanes<Bytes, true, false, Store>(taps, voice, sums, first, last);
    }
  } else if (sends) {
    mix_word_lanes<Bytes, false, true, Store>(taps, voice, sums, first, last);
  } else {
    mix_word_lanes<Bytes, false, false, Store>(taps, voice, sums, first, last);
  }
}

#pragma GCC diagnostic pop
#endif
