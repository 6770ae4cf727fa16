#include "output_stage.h"

#include "arith.h"
#include "wide_lanes.h"

namespace {

inline int16_t output_value(int32_t master_volume, int32_t v) {
  return static_cast<int16_t>(clamp_sample(mul32(master_volume, v) >> 8));
}

#if !defined(ARM_MOD_FLAT)
#include "output_lanes.h"
#endif

// The ring's part of one frame at position p: feedback on an even p, then the
// two taps; returns the advanced position.
inline int32_t echo_taps(int16_t* ring, int32_t len, int32_t p, int32_t feedback,
                         int32_t& left, int32_t& right) {
  int16_t* cell = ring + (p >> 1);
  if ((p & 1) == 0) {
    int32_t j = add32(p, 2);
    if (j >= len) j -= len;
    *cell = static_cast<int16_t>(
        clamp_sample(mul32(feedback, static_cast<int32_t>(*cell) + ring[j >> 1]) >> 8));
  }
  left = add32(left, 2 * static_cast<int32_t>(*cell));
  int32_t r = p - 32;
  if (r < 0) r += len;
  right = add32(right, 2 * static_cast<int32_t>(ring[r >> 1]));
  int32_t next = add32(p, 1);
  if (next >= len) next -= len;
  return next;
}

// The echo and the gain for frames frames: each frame's send into the ring,
// then the feedback and the taps, and the frame through master_volume into
// out.
WIDE_LANES_INLINE void echo_frames(call_context& call, const mix_chunk& sums, int16_t* out, uint32_t frames) {
  int16_t* const ring = call.echo_ring;
  const int32_t len = call.echo_len;
  const int32_t feedback = call.echo_feedback;
  const int32_t mv = call.master_volume;
  int32_t p = call.echo_pos;
  uint32_t f = 0;
  while (f < frames) {
    if ((p & 1) == 0 && p >= 34 && p <= len - 3 && f + 1 < frames) {
      // Pairs of frames at p (even) and p + 1, clear of every wrap: p - 34,
      // p - 32 and p + 2 lie inside the ring, and so the send and the
      // feedback fall on the even frame only. Both frames tap cell p >> 1
      // on the left and cell (p - 32) >> 1 on the right.
      uint32_t pairs = (frames - f) >> 1;
      const uint32_t room = static_cast<uint32_t>(len - 1 - p) >> 1;
      if (pairs > room) pairs = room;
      int16_t* cell = ring + (p >> 1);
      int16_t* o = out + 2 * f;
#if !defined(ARM_MOD_FLAT)
      // The desktop takes whole blocks of pairs in lanes (output_lanes.h).
      const uint32_t blocks = pairs / echo_block_pairs;
      echo_pair_blocks(cell, sums, f, o, blocks, feedback, mv);
      const uint32_t in_blocks = blocks * echo_block_pairs;
      f += 2 * in_blocks;
      cell += in_blocks;
      o += 4 * in_blocks;
      p += static_cast<int32_t>(2 * in_blocks);
      pairs -= in_blocks;
      if (in_blocks != 0 && pairs == 0) continue;
#endif
      for (uint32_t k = 0; k < pairs; ++k, f += 2, cell += 1, o += 4) {
        int16_t* const sent = cell - 17;
        *sent = static_cast<int16_t>(clamp_sample(add32(*sent, sums.send[f])));
        const int32_t fed =
            clamp_sample(mul32(feedback, static_cast<int32_t>(cell[0]) + cell[1]) >> 8);
        *cell = static_cast<int16_t>(fed);
        const int32_t left_tap = 2 * fed;
        const int32_t right_tap = 2 * static_cast<int32_t>(cell[-16]);
        o[0] = output_value(mv, add32(sums.left[f] >> 4, left_tap));
        o[1] = output_value(mv, add32(sums.right[f] >> 4, right_tap));
        o[2] = output_value(mv, add32(sums.left[f + 1] >> 4, left_tap));
        o[3] = output_value(mv, add32(sums.right[f + 1] >> 4, right_tap));
      }
      p += static_cast<int32_t>(2 * pairs);
      if (pairs != 0) continue;
    }
    int32_t q = p - 34;
    if (q < 0) q += len;
    if ((q & 1) == 0) {
      int16_t* cell = ring + (q >> 1);
      *cell = static_cast<int16_t>(clamp_sample(add32(*cell, sums.send[f])));
    }
    int32_t left = sums.left[f] >> 4;
    int32_t right = sums.right[f] >> 4;
    p = echo_taps(ring, len, p, feedback, left, right);
    out[2 * f] = output_value(mv, left);
    out[2 * f + 1] = output_value(mv, right);
    ++f;
  }
  call.echo_pos = p;
}

// The frames' voice sums, shifted right by 4, through master_volume and the
// clamp into out (no echo).
inline void gain_frame(int32_t mv, const mix_chunk& sums, int16_t* out, uint32_t f) {
  out[2 * f] = output_value(mv, sums.left[f] >> 4);
  out[2 * f + 1] = output_value(mv, sums.right[f] >> 4);
}

WIDE_LANES_INLINE void gain_frames(int32_t mv, const mix_chunk& sums, int16_t* out, uint32_t frames) {
#if defined(ARM_MOD_FLAT)
  if (frames == mix_chunk_frames) {
    // A whole run: a loop of fixed length, which the compiler can widen.
    for (uint32_t f = 0; f < mix_chunk_frames; ++f) gain_frame(mv, sums, out, f);
    return;
  }
  for (uint32_t f = 0; f < frames; ++f) gain_frame(mv, sums, out, f);
#else
  // Blocks of 16 frames, loops of fixed length that the compiler widens
  // (runs are cut at tick boundaries, so many are not whole); the rest one
  // by one.
  uint32_t f = 0;
  for (; f + 16 <= frames; f += 16) {
    const int32_t* const left = sums.left + f;
    const int32_t* const right = sums.right + f;
    int16_t* const o = out + 2 * f;
    for (uint32_t k = 0; k < 16; ++k) {
      o[2 * k] = output_value(mv, left[k] >> 4);
      o[2 * k + 1] = output_value(mv, right[k] >> 4);
    }
  }
  for (; f < frames; ++f) gain_frame(mv, sums, out, f);
#endif
}

}  // namespace

WIDE_LANES void output_frames(call_context& call, const mix_chunk& sums, int16_t* out, uint32_t frames) {
  if (call.echo_ring == nullptr) {
    gain_frames(call.master_volume, sums, out, frames);
  } else {
    echo_frames(call, sums, out, frames);
  }
}

WIDE_LANES void idle_frames(call_context& call, int16_t* out, uint32_t frames) {
  const int32_t mv = call.master_volume;
  int16_t* const ring = call.echo_ring;
  if (ring == nullptr) {
    for (uint32_t f = 0; f < 2 * frames; ++f) out[f] = 0;
    return;
  }
  const int32_t len = call.echo_len;
  const int32_t feedback = call.echo_feedback;
  // The taps enter doubled: (2 x cell) x mv keeps the low 32 bits of
  // cell x (2 x mv).
  const int32_t mv2 = mul32(mv, 2);
  int32_t p = call.echo_pos;
  uint32_t f = 0;
  while (f < frames) {
    if ((p & 1) == 0 && p >= 32 && p <= len - 3 && f + 1 < frames) {
      // Pairs of frames at p (even) and p + 1, clear of every wrap (p - 32
      // and p + 2 inside the ring): with no voice input both frames are
      // the same two taps, cell p >> 1 after its feedback and cell
      // (p - 32) >> 1, so each pair is worked out once and written twice.
      uint32_t pairs = (frames - f) >> 1;
      const uint32_t room = static_cast<uint32_t>(len - 1 - p) >> 1;
      if (pairs > room) pairs = room;
      int16_t* cell = ring + (p >> 1);
      int16_t* o = out + 2 * f;
      for (uint32_t k = 0; k < pairs; ++k, cell += 1, o += 4) {
        const int32_t fed =
            clamp_sample(mul32(feedback, static_cast<int32_t>(cell[0]) + cell[1]) >> 8);
        *cell = static_cast<int16_t>(fed);
        const int16_t left = output_value(mv2, fed);
        const int16_t right = output_value(mv2, cell[-16]);
        o[0] = left;
        o[1] = right;
        o[2] = left;
        o[3] = right;
      }
      f += 2 * pairs;
      p += static_cast<int32_t>(2 * pairs);
      if (pairs != 0) continue;
    }
    int32_t left = 0;
    int32_t right = 0;
    p = echo_taps(ring, len, p, feedback, left, right);
    out[2 * f] = output_value(mv, left);
    out[2 * f + 1] = output_value(mv, right);
    ++f;
  }
  call.echo_pos = p;
}
