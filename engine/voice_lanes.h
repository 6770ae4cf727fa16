#pragma once
// The desktop's plain voice in two passes, which voice_renderer.cpp takes on
// the desktop in place of the handheld's one-pass loop (plain_run there).
//
// A plain voice has no directive, no crossfade and no second cursor: per
// frame it is the advance, the interpolation, volume, pan and the sums.
//
// 1. gather_pairs, scalar: advances the position frame by frame, with the
//    loop wrap, and keeps each frame's two taps as one 16-bit pair (the
//    first tap in the low byte). A loop that a run passes through more than
//    once is gathered from the loop's bytes laid out one after the other, so
//    that the run goes on through the loop's end without a stop.
// 2. mix_tap_pairs: the rest of the pipeline over the chunk's blocks of 32
//    frames that the run touches, each a loop of fixed length in 16-bit
//    lanes (32-bit for the sums), which compilers widen into vector
//    instructions. Frames outside the run have the pair 0, whose value is 0
//    at any fraction: they add nothing. (Over the whole chunk, the blocks
//    beyond the run would add only 0s: a chunk is cut at every tick and
//    call, and many hold a few hundred frames of the 512.)
//
// Both give, frame for frame, what the whole pipeline gives for a plain
// voice (tests/engine: PlainRunsInLanes.* against the frame-by-frame model,
// besides ChunkedRenderer.* and the image against the engine; the
// equivalence tests run once more on each processor version alone).

#include <stdint.h>

#include "arith.h"
#include "mix_terms.h"
#include "output_stage.h"
#include "wide_lanes.h"

// The taps of one chunk: pairs[k] for chunk frame k, and room for the
// pairs that pass 1 may write beyond the chunk's last frame (a block of
// windows beyond its count, see pairs_by_windows).
constexpr uint32_t tap_pairs_beyond = 32;
struct tap_pairs {
  uint16_t pairs[mix_chunk_frames + tap_pairs_beyond];
};

// Pass 2 works on blocks of this many frames; a run's pass 2 covers the
// blocks from first_block(f) to blocks_end(stop).
constexpr uint32_t lane_block = 32;
static_assert(mix_chunk_frames % lane_block == 0 && tap_pairs_beyond == lane_block,
              "whole blocks, and room for one beyond the chunk");
inline uint32_t first_block(uint32_t f) { return f & ~(lane_block - 1); }
inline uint32_t blocks_end(uint32_t stop) { return (stop + lane_block - 1) & ~(lane_block - 1); }

// Pairs 0 from `from` (at most mix_chunk_frames) to at least `to`, in
// pieces of one block: stores of fixed size, where a clear of any length
// would become a string instruction, slow to start for a few hundred
// bytes. The last piece may reach up to a block beyond `to`.
inline void clear_pairs_from(tap_pairs& taps, uint32_t from, uint32_t to) {
  do {
    __builtin_memset(taps.pairs + from, 0, lane_block * sizeof taps.pairs[0]);
    from += lane_block;
  } while (from < to);
}

inline uint16_t tap_pair(int8_t first, int8_t second) {
  return static_cast<uint16_t>(static_cast<uint8_t>(first) | static_cast<uint8_t>(second) << 8);
}

// The pairs of count frames from position p, each advanced by step, all of
// them clear of the last byte; returns the position after them.
WIDE_LANES_INLINE uint32_t pairs_one_by_one(const int8_t* data, uint32_t p, uint32_t step,
                                            uint16_t* out, uint32_t count) {
#pragma GCC unroll 4
  for (uint32_t j = 0; j < count; ++j) {
    p += step;
    const int8_t* const at = data + (p >> 16);
    out[j] = tap_pair(at[0], at[1]);
  }
  return p;
}

// PAIRS_BY_WINDOWS: a byte shuffle of 16-byte vectors (GCC's own, which it
// makes for every processor; WebAssembly's swizzle with clang).
#if (defined(__GNUC__) && !defined(__clang__)) || defined(__wasm_simd128__)
#define PAIRS_BY_WINDOWS 1
typedef uint8_t window_bytes __attribute__((vector_size(16)));
typedef uint16_t window_pairs __attribute__((vector_size(16)));
typedef uint32_t window_steps __attribute__((vector_size(32)));

// The bytes of window at each of index's (all below 16).
inline window_bytes shuffle_window(window_bytes window, window_bytes index) {
#if defined(__wasm_simd128__)
  typedef signed char wasm_bytes __attribute__((vector_size(16)));
  return __builtin_bit_cast(window_bytes,
                            __builtin_wasm_swizzle_i8x16(__builtin_bit_cast(wasm_bytes, window),
                                                         __builtin_bit_cast(wasm_bytes, index)));
#else
  return __builtin_shuffle(window, index);
#endif
}

// The same with a step below one byte a frame, for a voice whose data has
// 16 bytes or more: eight frames from p reach at most 8 bytes beyond the
// byte at p, so their pairs come out of a 16-byte window by one byte
// shuffle, frame j's first tap at the offset of its byte from the window's
// start. The window starts at the byte at p, or at end - 16 where that is
// lower: every pair lies below end, and so inside the window. The last
// block may run past count: it writes up to 7 pairs beyond, which the
// caller overwrites or clears (tap_pairs has room for them).
WIDE_LANES_INLINE uint32_t pairs_by_windows(const int8_t* data, uint32_t p, uint32_t step,
                                            uint32_t end, uint16_t* out, uint32_t count) {
  // Frame j (1 to 8) of the block from q lies (f + j x step) >> 16 bytes
  // beyond the byte at q, f the fraction of q: the whole bytes of j x step
  // (below 8, as the step is below 65536) plus the carry of f and its
  // fraction, which is there exactly when their 16-bit sum wraps. So the
  // offsets take 16-bit lanes, one add and one compare a block.
  const window_steps steps_j = window_steps{1, 2, 3, 4, 5, 6, 7, 8} * step;
  const window_pairs whole_j = __builtin_convertvector(steps_j >> 16, window_pairs);
  const window_pairs part_j = __builtin_convertvector(steps_j, window_pairs);
  uint32_t q = p;
  for (uint32_t j = 0; j < count; j += 8, q += 8 * step) {
    const uint32_t at = q >> 16;
    const uint32_t start = at < end - 16 ? at : end - 16;
    window_bytes window;
    __builtin_memcpy(&window, data + start, sizeof window);
    const window_pairs sum = part_j + static_cast<uint16_t>(q);
    const window_pairs carry = __builtin_bit_cast(window_pairs, sum < part_j);  // 0 or 0xffff
    const window_pairs first = whole_j + static_cast<uint16_t>(at - start) - carry;
    const window_pairs both = first | static_cast<window_pairs>((first + 1) << 8);
    const window_bytes pairs = shuffle_window(window, __builtin_bit_cast(window_bytes, both));
    __builtin_memcpy(out + j, &pairs, sizeof pairs);
  }
  return p + count * step;
}

// The most a step may be for Frames frames (1 to 32) of a block to take
// their pairs from one 16-byte window: frame j lies (frac + j x step) >> 16
// bytes beyond the block's byte, at most 14, and its second tap at most 15.
constexpr uint32_t max_window_step(uint32_t frames) { return (15 * 65536 - 65535) / frames; }

// pairs_by_windows for Blocks x 8 frames a block from one window, with a
// step of at most max_window_step(8 x Blocks): where a processor's byte
// shuffle is 16 bytes wide, a window loaded once gives Blocks shuffles
// (a block's offsets as pairs_by_windows_32 says). The last block writes
// up to 8 x Blocks - 1 pairs beyond count (tap_pairs has room for them).
template <uint32_t Blocks>
WIDE_LANES_INLINE uint32_t pairs_by_window_blocks(const int8_t* data, uint32_t p, uint32_t step,
                                                  uint32_t end, uint16_t* out, uint32_t count) {
  static_assert(8 * Blocks <= tap_pairs_beyond + 1, "room beyond the chunk");
  // A frame's pair of offsets, first | (first + 1) << 8 with first below
  // 16, is 257 x first + 256: the whole bytes' part of it taken once
  // (both_j), the window's shift and the carry added to it.
  window_pairs both_j[Blocks];
  window_pairs part_j[Blocks];
  for (uint32_t b = 0; b < Blocks; ++b) {
    const window_steps steps_j = (window_steps{1, 2, 3, 4, 5, 6, 7, 8} + 8 * b) * step;
    both_j[b] = __builtin_convertvector(steps_j >> 16, window_pairs) * 257 + 256;
    part_j[b] = __builtin_convertvector(steps_j, window_pairs);
  }
  uint32_t q = p;
  for (uint32_t j = 0; j < count; j += 8 * Blocks, q += 8 * Blocks * step) {
    const uint32_t at = q >> 16;
    const uint32_t start = at < end - 16 ? at : end - 16;
    window_bytes window;
    __builtin_memcpy(&window, data + start, sizeof window);
    const uint16_t fraction = static_cast<uint16_t>(q);
    const uint16_t shift = static_cast<uint16_t>(257 * (at - start));
    for (uint32_t b = 0; b < Blocks; ++b) {
      const window_pairs sum = part_j[b] + fraction;
      const window_pairs carry = __builtin_bit_cast(window_pairs, sum < part_j[b]);  // 0 or 0xffff
      const window_pairs both = both_j[b] + shift + (carry & 257);
      const window_bytes pairs = shuffle_window(window, __builtin_bit_cast(window_bytes, both));
      __builtin_memcpy(out + j + 8 * b, &pairs, sizeof pairs);
    }
  }
  return p + count * step;
}
#endif

// PAIRS_BY_LANE_WINDOWS: the byte shuffles of AVX2 and AVX-512, 16 bytes a
// lane (GCC's builtins).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PAIRS_BY_LANE_WINDOWS 1

// The same as pairs_by_windows for Frames (16 or 32) frames a block, with a
// step of at most max_window_step(Frames): frame j of a block (1 to Frames)
// lies (frac + j x step) >> 16 bytes beyond the block's byte, at most 14, so
// its pair is again inside the 16-byte window. The window is repeated in each
// 16-byte lane of a 32- or 64-byte register, whose byte shuffle works lane by
// lane: one shuffle gives the block's Frames pairs. The last block writes up
// to Frames - 1 pairs beyond count (tap_pairs has room for them).
typedef uint32_t window_steps_8 __attribute__((vector_size(32)));
typedef uint16_t window_pairs_8 __attribute__((vector_size(16)));
typedef uint32_t window_steps_16 __attribute__((vector_size(64)));
typedef uint16_t window_pairs_16 __attribute__((vector_size(32)));
typedef uint16_t window_pairs_32 __attribute__((vector_size(64)));
typedef char window_16 __attribute__((vector_size(16)));
typedef char window_lanes_2 __attribute__((vector_size(32)));
typedef char window_lanes_4 __attribute__((vector_size(64)));

// The byte shuffle of each 16-byte lane, 2 lanes (AVX2) and 4 (AVX-512).
// They need their processor's instructions, so they are inlined only into
// the version of pass 1 for it (flattened, see voice_renderer.cpp), which
// is then the one place their vectors pass: the warning about passing such
// vectors between functions of other versions does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target("avx2"))) inline window_lanes_2 shuffle_lanes(window_lanes_2 bytes,
                                                                  window_lanes_2 index) {
  return __builtin_ia32_pshufb256(bytes, index);
}
__attribute__((target(WIDE_LANES_AVX512))) inline window_lanes_4 shuffle_lanes(window_lanes_4 bytes,
                                                                            window_lanes_4 index) {
  return __builtin_ia32_pshufb512_mask(bytes, index, window_lanes_4{}, ~0ull);
}

// The window at start of data, in each 16-byte lane: one load that fills
// every lane (a broadcast from memory; written as a load and a shuffle of
// lanes, the compiler made it a load and two or three shuffles).
typedef long long window_halves __attribute__((vector_size(16)));
typedef int window_words_4 __attribute__((vector_size(16)));
typedef int window_words_16 __attribute__((vector_size(64)));
__attribute__((target("avx2"))) inline window_lanes_2 window_lanes_of_2(const int8_t* data, uint32_t start) {
  window_halves window;
  __builtin_memcpy(&window, data + start, sizeof window);
  return __builtin_bit_cast(window_lanes_2, __builtin_ia32_vbroadcastsi256(window));
}
__attribute__((target(WIDE_LANES_AVX512))) inline window_lanes_4 window_lanes_of_4(const int8_t* data, uint32_t start) {
  window_words_4 window;
  __builtin_memcpy(&window, data + start, sizeof window);
  return __builtin_bit_cast(window_lanes_4,
                            __builtin_ia32_broadcasti32x4_512(window, window_words_16{}, 0xffff));
}

// 16 frames a block, the offsets in 16-bit lanes as for 32 frames below
// (pairs_by_windows_32 says why they are exact): the fractions' carries in
// one 16-bit add and compare, where 32-bit positions took two halves and
// five instructions to narrow each block.
__attribute__((target("avx2"))) inline uint32_t pairs_by_windows_16(const int8_t* data, uint32_t p,
                                                                  uint32_t step, uint32_t end,
                                                                  uint16_t* out, uint32_t count) {
  const window_steps_8 low_j = window_steps_8{1, 2, 3, 4, 5, 6, 7, 8} * step;
  const window_steps_8 high_j = low_j + 8 * step;
  const window_pairs_16 whole_j = __builtin_shufflevector(
      __builtin_convertvector(low_j >> 16, window_pairs_8),
      __builtin_convertvector(high_j >> 16, window_pairs_8), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
      12, 13, 14, 15);
  const window_pairs_16 part_j = __builtin_shufflevector(
      __builtin_convertvector(low_j, window_pairs_8), __builtin_convertvector(high_j, window_pairs_8),
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  uint32_t q = p;
  for (uint32_t j = 0; j < count; j += 16, q += 16 * step) {
    const uint32_t at = q >> 16;
    const uint32_t start = at < end - 16 ? at : end - 16;
    const window_pairs_16 sum = part_j + static_cast<uint16_t>(q);
    const window_pairs_16 carry = __builtin_bit_cast(window_pairs_16, sum < part_j);  // 0 or 0xffff
    const window_pairs_16 first = whole_j + static_cast<uint16_t>(at - start) - carry;
    const window_pairs_16 both = first | static_cast<window_pairs_16>((first + 1) << 8);
    const window_lanes_2 pairs = shuffle_lanes(window_lanes_of_2(data, start),
                                               __builtin_bit_cast(window_lanes_2, both));
    __builtin_memcpy(out + j, &pairs, sizeof pairs);
  }
  return p + count * step;
}

// 32 frames a block, the offsets in 16-bit lanes. Frame j (1 to 32) of the
// block from q lies (f + j x step) >> 16 bytes beyond the byte at q, f the
// fraction of q. j x step is the same for every block: its high half h_j
// and low half l_j are taken once, and (f + j x step) >> 16 is h_j plus
// the carry of f + l_j, which is there exactly when the 16-bit sum wraps
// below l_j. The step is below 65536, so each j x step is below 2^21.
__attribute__((target(WIDE_LANES_AVX512))) inline uint32_t pairs_by_windows_32(const int8_t* data, uint32_t p, uint32_t step, uint32_t end,
                                    uint16_t* out, uint32_t count) {
  const window_steps_16 low_j =
      window_steps_16{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16} * step;
  const window_steps_16 high_j = low_j + 16 * step;
  const window_pairs_32 whole_j = __builtin_shufflevector(
      __builtin_convertvector(low_j >> 16, window_pairs_16),
      __builtin_convertvector(high_j >> 16, window_pairs_16), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
      11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const window_pairs_32 part_j = __builtin_shufflevector(
      __builtin_convertvector(low_j, window_pairs_16),
      __builtin_convertvector(high_j, window_pairs_16), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
      13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  uint32_t q = p;
  for (uint32_t j = 0; j < count; j += 32, q += 32 * step) {
    const uint32_t at = q >> 16;
    const uint32_t start = at < end - 16 ? at : end - 16;
    const window_pairs_32 sum = part_j + static_cast<uint16_t>(q);
    const window_pairs_32 carry = __builtin_bit_cast(window_pairs_32, sum < part_j);  // 0 or 0xffff
    const window_pairs_32 first = whole_j + static_cast<uint16_t>(at - start) - carry;
    const window_pairs_32 both = first | static_cast<window_pairs_32>((first + 1) << 8);
    const window_lanes_4 pairs = shuffle_lanes(window_lanes_of_4(data, start),
                                               __builtin_bit_cast(window_lanes_4, both));
    __builtin_memcpy(out + j, &pairs, sizeof pairs);
  }
  return p + count * step;
}
#pragma GCC diagnostic pop
#endif

// The widest byte shuffle a version has, in bytes: 0 none (the plain
// x86-64, and other processors), 16 WebAssembly's SIMD and arm64, 32 with
// AVX2, 64 with AVX-512.
#if defined(__AVX512BW__)
constexpr uint32_t lanes_shuffle_bytes = 64;
#elif defined(__AVX2__)
constexpr uint32_t lanes_shuffle_bytes = 32;
#elif defined(PAIRS_BY_WINDOWS) && (defined(__wasm_simd128__) || defined(__aarch64__))
constexpr uint32_t lanes_shuffle_bytes = 16;
#else
constexpr uint32_t lanes_shuffle_bytes = 0;
#endif

// Pass 1 without the pairs, for a voice of volume 0 (whose pairs nothing
// reads): the positions alone, by the same steps.
constexpr uint32_t positions_only = 1;

// The pairs of count frames clear of the last byte: by windows where the
// version has a byte shuffle (Shuffle, its width) and the step lets 8
// frames' pairs lie in 16 bytes (below one byte a frame; with 16-byte
// shuffles up to max_window_step(8)), in the widest blocks the step
// allows; else one by one. Returns the position after them.
template <uint32_t Shuffle>
WIDE_LANES_INLINE uint32_t clear_pairs(const int8_t* data, uint32_t p, uint32_t step, uint32_t end,
                                       uint16_t* out, uint32_t count) {
  if constexpr (Shuffle == positions_only) return p + count * step;
#if defined(PAIRS_BY_WINDOWS)
  if constexpr (Shuffle != 0) {
    if (end >= 16) {
#if defined(PAIRS_BY_LANE_WINDOWS)
      if constexpr (Shuffle >= 64) {
        if (step <= max_window_step(32)) {
          return pairs_by_windows_32(data, p, step, end, out, count);
        }
      }
      if constexpr (Shuffle >= 32) {
        if (step <= max_window_step(16)) {
          return pairs_by_windows_16(data, p, step, end, out, count);
        }
      }
#endif
      if constexpr (Shuffle == 16) {
        if (step <= max_window_step(32)) {
          return pairs_by_window_blocks<4>(data, p, step, end, out, count);
        }
        if (step <= max_window_step(16)) {
          return pairs_by_window_blocks<2>(data, p, step, end, out, count);
        }
        if (step <= max_window_step(8)) {
          return pairs_by_window_blocks<1>(data, p, step, end, out, count);
        }
      }
      if (step < 0x10000) return pairs_by_windows(data, p, step, end, out, count);
    }
  }
#else
  (void)end;
#endif
  return pairs_one_by_one(data, p, step, out, count);
}

// The most bytes a short loop is laid out over (short_loop_pairs).
constexpr uint32_t loop_layout_bytes = 1024;

// The pairs of count frames from position p inside a loop that ends at end
// and is loop_len bytes long, with loop_start = end - loop_len (the second
// tap at the last byte is then the loop's first byte), and the step at most
// one loop length. The rule's wrap takes p back by one loop length whenever
// it reaches end; from inside the loop its position is then always
// first + (the unwrapped position - first) modulo the loop, with the same
// fraction. So the loop's bytes, laid out one after the other from
// first on (layout[n] = data[first + n mod loop_len]), give every frame's
// two taps at the unwrapped position, frames clear of the layout's last
// byte, and the walk needs no wrap. Returns the position after the count
// frames, taken back into the loop, or nothing (false) when the layout would
// need more than loop_layout_bytes or the rule's sum p + step could pass
// 2^32 (the rule's wrap then differs).
template <uint32_t Shuffle>
WIDE_LANES_INLINE bool short_loop_pairs(const int8_t* data, uint32_t& p, uint32_t step,
                                        uint32_t end, uint32_t loop_len, uint16_t* out,
                                        uint32_t count) {
  const uint32_t first = end - loop_len;
  const uint64_t end_pos = static_cast<uint64_t>(end) << 16;
  if (end_pos + step > (static_cast<uint64_t>(1) << 32)) return false;
  const uint32_t from = p - (first << 16);  // below loop_len << 16
  const uint64_t after = from + static_cast<uint64_t>(step) * count;
  if constexpr (Shuffle == positions_only) {
    p = (first << 16) + static_cast<uint32_t>(after % (static_cast<uint64_t>(loop_len) << 16));
    return true;
  }
  // The layout reaches the second tap of the last frame; at least 16 bytes
  // for the windows.
  uint64_t need = (after >> 16) + 2;
  if (need < 16) need = 16;
  if (need > loop_layout_bytes) return false;
  const uint32_t bytes = static_cast<uint32_t>(need);
  int8_t layout[loop_layout_bytes + 16];
  const int8_t* const loop = data + first;
  // The first period of 16 bytes or more: whole loops, byte by byte for a
  // loop shorter than 16 bytes, else the loop by 16-byte pieces, the last
  // one ending at the loop's end.
  uint32_t period = loop_len;
  if (loop_len < 16) {
    period = loop_len * ((15 + loop_len) / loop_len);
    for (uint32_t n = 0, j = 0; n < period; ++n) {
      layout[n] = loop[j];
      j = j + 1 == loop_len ? 0 : j + 1;
    }
  } else {
    const uint32_t whole = loop_len < bytes ? loop_len : bytes;
    for (uint32_t n = 0; n < whole; n += 16) {
      const uint32_t at = n + 16 <= loop_len ? n : loop_len - 16;
      __builtin_memcpy(layout + at, loop + at, 16);
    }
  }
  // Then 16 bytes at a time, each a copy of the same bytes of the period
  // from the layout's start: from offset o = n modulo the period, whose 16
  // bytes (o + 16 <= n, as the period is 16 bytes or more) are laid and equal
  // those at n. Not from one period before: that piece was mostly stored by
  // the copy just before, and a load that spans two recent stores waits
  // for both to reach the cache, one copy after the other.
  for (uint32_t n = period, o = 0; n < bytes; n += 16) {
    __builtin_memcpy(layout + n, layout + o, 16);
    o += 16;
    if (o >= period) o -= period;
  }
  const uint32_t laid = bytes;
  const uint32_t at = clear_pairs<Shuffle>(layout, from, step, laid, out, count);
  p = (first << 16) + at % (loop_len << 16);
  return true;
}

// Pass 1, frames first .. stop - 1, from position pos (which it advances).
// While a frame's position stays below the last byte, the pair is the two
// bytes at and after it; a frame that reaches the last byte or beyond ends
// the run, unless wraps: the voice loops and its step is at most one loop
// length, so a position at or beyond end goes back by one loop length and
// the second tap at the last byte is the byte at loop_start. Once a frame
// has wrapped, a run that would reach the loop's end again goes on in
// short_loop_pairs where it can. Returns the frame after the last one
// gathered.
template <uint32_t Shuffle>
WIDE_LANES_INLINE uint32_t gather_pairs(const int8_t* data, uint32_t& pos, uint32_t step,
                                        uint32_t end, uint32_t loop_start, uint32_t loop_len,
                                        bool wraps, tap_pairs& taps, uint32_t first,
                                        uint32_t stop) {
  const uint32_t end_pos = end << 16;
  const uint32_t inner_pos = end == 0 ? 0 : (end - 1) << 16;  // below it, i + 1 < end
  // p < limit: p + step stays below inner_pos (without a 32-bit wrap).
  const uint32_t limit = step < inner_pos ? inner_pos - step : 0;
  const bool laid_out = wraps && loop_start + loop_len == end;
  uint32_t p = pos;
  uint32_t k = first;
  while (k < stop) {
    // The frames clear of the last byte: those that start below limit.
    uint32_t clear = 0;
    if (p < limit) {
      clear = stop - k;
      const uint32_t room = limit - 1 - p;
      if (static_cast<uint64_t>(step) * (clear - 1) > room) clear = room / step + 1;
    }
    p = clear_pairs<Shuffle>(data, p, step, end, taps.pairs + k, clear);
    k += clear;
    if (k == stop || !wraps || p >= end_pos) break;
    // A frame at the loop's end: the advance and the wrap as the whole
    // pipeline has them (the sum is taken modulo 2^32 there too).
    p += step;
    if (p >= end_pos) p -= loop_len << 16;
    if constexpr (Shuffle != positions_only) {
      const uint32_t i = p >> 16;
      taps.pairs[k] = tap_pair(data[i], data[i + 1 < end ? i + 1 : loop_start]);
    }
    ++k;
    // p is now inside the loop. The rest of the run, where it would come to
    // the loop's last byte again, from the loop laid out.
    if (laid_out && k < stop &&
        p + static_cast<uint64_t>(step) * (stop - k) >= inner_pos &&
        short_loop_pairs<Shuffle>(data, p, step, end, loop_len, taps.pairs + k, stop - k)) {
      k = stop;
      break;
    }
  }
  pos = p;
  return k;
}

// The interpolation of frame k in 16-bit lanes, for a pair and the fraction
// (second tap's weight) w: the weight of the first tap is w ^ 0xffff. For a
// weight u of 16 unsigned bits, (u x tap) >> 16 is the high half of the
// product with u read as signed, plus the tap when u >= 32768 (read as
// signed, u lacks 65536). Of the two weights exactly one is 32768 or more.
inline int16_t pair_value(uint16_t pair, uint16_t w) {
  const int16_t a = static_cast<int16_t>(static_cast<int16_t>(pair << 8) >> 8);
  const int16_t b = static_cast<int16_t>(static_cast<int16_t>(pair) >> 8);
  const int16_t signed_w = static_cast<int16_t>(w);
  const int32_t high_a = (static_cast<int32_t>(static_cast<int16_t>(~signed_w)) * a) >> 16;
  const int32_t high_b = (static_cast<int32_t>(signed_w) * b) >> 16;
  return static_cast<int16_t>(high_a + high_b + (signed_w < 0 ? b : a));
}

// What pass 2 takes of a voice for a run.
struct lane_voice {
  uint16_t frac0;  // the fraction of chunk frame 0
  uint16_t step;   // the step's fraction
  int32_t volume;
  int32_t gain_left;
  int32_t gain_right;
  int32_t level;   // echo send, 0: none
};

// The 16 bits pass 2 multiplies a voice's values by for one side: with
// Narrow the product volume x gain, else the gain itself, whose 32768 or
// more gain_high_mask marks (read as signed, such a gain lacks
// value x volume << 16).
template <bool Narrow>
WIDE_LANES_INLINE int16_t pass_two_gain(const lane_voice& voice, int32_t gain) {
  return static_cast<int16_t>(Narrow ? mul32(voice.volume, gain) : gain);
}
WIDE_LANES_INLINE int32_t gain_high_mask(int32_t gain) { return gain >= 32768 ? -1 : 0; }

// Pass 2 over the blocks of frames first .. last - 1 of a chunk (multiples
// of lane_block, first < last <= mix_chunk_frames); the sums of the frames
// outside them are left alone. frac0 is the fraction of chunk frame
// 0, frame k's is frac0 + k x step modulo 65536 (a loop wrap moves a
// position by whole bytes and leaves the fraction alone). The interpolated
// value is -129..126 and the volume a signed byte, so value x volume fits
// in 16 bits, and so does value x (volume x gain) when Narrow says that
// volume x gain does. Without Narrow, value x volume is multiplied by the
// gain as 16 unsigned bits: read as signed, a gain of 32768 or more lacks
// value x volume << 16. Either product fits in 32 bits and is the one of
// the whole pipeline. With Store the sums are set (the sends to 0 without
// Sends), else added to.
template <bool Narrow, bool Sends, bool Store>
WIDE_LANES_INLINE void mix_tap_pairs(const tap_pairs& taps, const lane_voice& voice,
                                     mix_chunk& sums, uint32_t first, uint32_t last) {
  const uint16_t frac0 = voice.frac0;
  const uint16_t step = voice.step;
  const int32_t volume = voice.volume;
  const int32_t level = voice.level;
  const int16_t left16 = pass_two_gain<Narrow>(voice, voice.gain_left);
  const int16_t right16 = pass_two_gain<Narrow>(voice, voice.gain_right);
  const int32_t left_high = gain_high_mask(voice.gain_left);
  const int32_t right_high = gain_high_mask(voice.gain_right);
  for (uint32_t block = first; block < last; block += lane_block) {
    // 16-bit counters: the compiler then computes the fractions in 16-bit
    // lanes too.
    const uint16_t block_frac = static_cast<uint16_t>(frac0 + block * step);
    for (uint16_t j = 0; j < lane_block; ++j) {
      const uint32_t k = block + j;
      const uint16_t frac = static_cast<uint16_t>(block_frac + j * step);
      const int16_t value = pair_value(taps.pairs[k], frac);
      int32_t left;
      int32_t right;
      if (Narrow) {
        left = static_cast<int32_t>(value) * left16;
        right = static_cast<int32_t>(value) * right16;
      } else {
        const int16_t scaled = static_cast<int16_t>(value * volume);
        const int32_t above = static_cast<int32_t>(static_cast<uint32_t>(scaled) << 16);
        left = add32(static_cast<int32_t>(scaled) * left16, above & left_high);
        right = add32(static_cast<int32_t>(scaled) * right16, above & right_high);
      }
      const int32_t send = Sends ? send_term(left, right, level) : 0;
      if (Store) {
        sums.left[k] = left;
        sums.right[k] = right;
        sums.send[k] = send;
      } else {
        sums.left[k] = add32(sums.left[k], left);
        sums.right[k] = add32(sums.right[k], right);
        if (Sends) sums.send[k] = add32(sums.send[k], send);
      }
    }
  }
}

// The volume and the gains fit the narrow form: each volume x gain in 16
// signed bits.
inline bool narrow_gains(int32_t volume, int32_t gain_left, int32_t gain_right) {
  const int32_t left = mul32(volume, gain_left);
  const int32_t right = mul32(volume, gain_right);
  return left >= -32768 && left <= 32767 && right >= -32768 && right <= 32767;
}

// Pass 2 in the form the voice needs: narrow or not, with sends or not.
template <bool Store>
WIDE_LANES_INLINE void mix_tap_pairs(const tap_pairs& taps, const lane_voice& voice,
                                     mix_chunk& sums, uint32_t first, uint32_t last) {
  const bool sends = voice.level != 0;
  if (narrow_gains(voice.volume, voice.gain_left, voice.gain_right)) {
    if (sends) {
      mix_tap_pairs<true, true, Store>(taps, voice, sums, first, last);
    } else {
      mix_tap_pairs<true, false, Store>(taps, voice, sums, first, last);
    }
  } else if (sends) {
    mix_tap_pairs<false, true, Store>(taps, voice, sums, first, last);
  } else {
    mix_tap_pairs<false, false, Store>(taps, voice, sums, first, last);
  }
}

#if defined(PAIRS_BY_LANE_WINDOWS)
#define MIX_PAIRS_BY_WORDS 1
// Pass 2 for AVX-512 by hand: mix_tap_pairs above, the same steps in the
// same lanes, with one change the compiler does not make. The products
// value x gain (16 bits each, 32-bit result) are taken by the multiply-add
// of 16-bit pairs (vpmaddwd: one instruction) instead of the 32-bit multiply
// (vpmulld: two) of the values widened to 32 bits: in each 32-bit lane the
// widened value is its low half and its sign, and the gain's lane holds the
// gain in its low half and 0 above, so the pair's second product is 0 and
// the sum is value x gain. Blocks of 32 frames, the fractions and the
// interpolation in 16-bit lanes, the rest in two halves of 16 in 32-bit
// lanes. Proved equal to mix_tap_pairs by tests/engine
// (PlainRunsInLanes.ByWordsMatchTheLoop, in the AVX-512 version's tests).
typedef int16_t mix_words __attribute__((vector_size(64)));
typedef uint16_t mix_uwords __attribute__((vector_size(64)));
typedef int16_t mix_half_words __attribute__((vector_size(32)));
typedef int32_t mix_dwords __attribute__((vector_size(64)));
typedef uint32_t mix_udwords __attribute__((vector_size(64)));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target(WIDE_LANES_AVX512))) inline mix_dwords mul_words(mix_dwords values,
                                                                     mix_dwords gains) {
  return __builtin_ia32_pmaddwd512_mask(__builtin_bit_cast(mix_words, values),
                                        __builtin_bit_cast(mix_words, gains), mix_dwords{},
                                        static_cast<uint16_t>(0xffff));
}
// The 16 words widened to 32 bits with their sign, in one instruction (the
// compiler's conversion took four: two halves widened and put together).
__attribute__((target(WIDE_LANES_AVX512))) inline mix_dwords widen_words(mix_half_words words) {
  return __builtin_ia32_pmovsxwd512_mask(words, mix_dwords{}, static_cast<uint16_t>(0xffff));
}
__attribute__((target(WIDE_LANES_AVX512))) inline mix_words high_words(mix_words a, mix_words b) {
  return __builtin_ia32_pmulhw512_mask(a, b, mix_words{}, 0xffffffffu);
}

// Frames k .. k + 15 of one output (sums one of the chunk's arrays).
template <bool Store>
__attribute__((target(WIDE_LANES_AVX512), always_inline)) inline void put_dwords(int32_t* sums,
                                                                               mix_dwords v) {
  if (!Store) {
    mix_udwords old;
    __builtin_memcpy(&old, sums, sizeof old);
    v = __builtin_bit_cast(mix_dwords, old += __builtin_bit_cast(mix_udwords, v));
  }
  __builtin_memcpy(sums, &v, sizeof v);
}

template <bool Narrow, bool Sends, bool Store>
__attribute__((target(WIDE_LANES_AVX512), always_inline)) inline void mix_tap_pairs_by_words(
    const tap_pairs& taps, const lane_voice& voice, mix_chunk& sums, uint32_t first,
    uint32_t last) {
  const int32_t volume = voice.volume;
  const int16_t left16 = pass_two_gain<Narrow>(voice, voice.gain_left);
  const int16_t right16 = pass_two_gain<Narrow>(voice, voice.gain_right);
  // The gains in the low half of each 32-bit lane, 0 above.
  const mix_dwords left_gain = mix_dwords{} + static_cast<int32_t>(static_cast<uint16_t>(left16));
  const mix_dwords right_gain = mix_dwords{} + static_cast<int32_t>(static_cast<uint16_t>(right16));
  const mix_dwords left_high = mix_dwords{} + gain_high_mask(voice.gain_left);
  const mix_dwords right_high = mix_dwords{} + gain_high_mask(voice.gain_right);
  const uint32_t level = static_cast<uint32_t>(voice.level);
  const mix_words volume16 = mix_words{} + static_cast<int16_t>(volume);
  const uint16_t step = voice.step;
  mix_uwords fracs = static_cast<uint16_t>(voice.frac0 + first * step) +
                     mix_uwords{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                22, 23, 24, 25, 26, 27, 28, 29, 30, 31} * step;
  static_assert(lane_block == 32, "blocks of 32 frames");
  const uint16_t block_step = static_cast<uint16_t>(32 * step);
  for (uint32_t k = first; k < last; k += 32, fracs += block_step) {
    mix_uwords pairs;
    __builtin_memcpy(&pairs, taps.pairs + k, sizeof pairs);
    // pair_value, 32 frames at once.
    const mix_words a = __builtin_bit_cast(mix_words, pairs << 8) >> 8;
    const mix_words b = __builtin_bit_cast(mix_words, pairs) >> 8;
    const mix_words w = __builtin_bit_cast(mix_words, fracs);
    mix_words value = high_words(~w, a) + high_words(w, b) + (w < 0 ? b : a);
    if (!Narrow) value *= volume16;  // scaled: fits in 16 bits
    for (uint32_t h = 0; h < 2; ++h) {
      const mix_half_words half =
          h == 0 ? __builtin_shufflevector(value, value, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                           13, 14, 15)
                 : __builtin_shufflevector(value, value, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                           26, 27, 28, 29, 30, 31);
      const mix_dwords wide = widen_words(half);
      mix_udwords left = __builtin_bit_cast(mix_udwords, mul_words(wide, left_gain));
      mix_udwords right = __builtin_bit_cast(mix_udwords, mul_words(wide, right_gain));
      if (!Narrow) {
        const mix_udwords above = __builtin_bit_cast(mix_udwords, wide) << 16;
        left += above & __builtin_bit_cast(mix_udwords, left_high);
        right += above & __builtin_bit_cast(mix_udwords, right_high);
      }
      const uint32_t at = k + 16 * h;
      put_dwords<Store>(sums.left + at, __builtin_bit_cast(mix_dwords, left));
      put_dwords<Store>(sums.right + at, __builtin_bit_cast(mix_dwords, right));
      if (Sends) {
        const mix_udwords both = left + right;
        const mix_udwords scaled =
            __builtin_bit_cast(mix_udwords, __builtin_bit_cast(mix_dwords, both) >> 6) * level;
        put_dwords<Store>(sums.send + at, __builtin_bit_cast(mix_dwords, scaled) >> 5);
      } else if (Store) {
        put_dwords<true>(sums.send + at, mix_dwords{});
      }
    }
  }
}
#pragma GCC diagnostic pop

// The form the voice needs, as mix_tap_pairs<Store> picks it.
template <bool Store>
__attribute__((target(WIDE_LANES_AVX512), always_inline)) inline void mix_tap_pairs_by_words(
    const tap_pairs& taps, const lane_voice& voice, mix_chunk& sums, uint32_t first,
    uint32_t last) {
  const bool sends = voice.level != 0;
  if (narrow_gains(voice.volume, voice.gain_left, voice.gain_right)) {
    if (sends) {
      mix_tap_pairs_by_words<true, true, Store>(taps, voice, sums, first, last);
    } else {
      mix_tap_pairs_by_words<true, false, Store>(taps, voice, sums, first, last);
    }
  } else if (sends) {
    mix_tap_pairs_by_words<false, true, Store>(taps, voice, sums, first, last);
  } else {
    mix_tap_pairs_by_words<false, false, Store>(taps, voice, sums, first, last);
  }
}
#endif
