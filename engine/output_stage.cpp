#include "output_stage.h"

#include "arith.h"

namespace {

inline int16_t output_value(int32_t master_volume, int32_t v) {
  return static_cast<int16_t>(clamp_sample(mul32(master_volume, v) >> 8));
}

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

}  // namespace

void output_frames(call_context& call, const mix_chunk& sums, int16_t* out, uint32_t frames) {
  const int32_t mv = call.master_volume;
  int16_t* const ring = call.echo_ring;
  if (ring == nullptr) {
    for (uint32_t f = 0; f < frames; ++f) {
      out[2 * f] = output_value(mv, sums.left[f] >> 4);
      out[2 * f + 1] = output_value(mv, sums.right[f] >> 4);
    }
    return;
  }
  const int32_t len = call.echo_len;
  const int32_t feedback = call.echo_feedback;
  int32_t p = call.echo_pos;
  uint32_t f = 0;
  while (f < frames) {
    if ((p & 1) == 0 && p >= 34 && p <= len - 3 && f + 1 < frames) {
      // Pairs of frames at p (even) and p + 1, clear of every wrap: p - 34,
      // p - 32 and p + 2 lie inside the ring, and so the send and the
      // feedback fall on the even frame only. Both frames tap cell p >> 1.
      uint32_t pairs = (frames - f) >> 1;
      const uint32_t room = static_cast<uint32_t>(len - 1 - p) >> 1;
      if (pairs > room) pairs = room;
      int16_t* cell = ring + (p >> 1);
      for (uint32_t k = 0; k < pairs; ++k, f += 2, cell += 1) {
        int16_t* const sent = cell - 17;
        *sent = static_cast<int16_t>(clamp_sample(add32(*sent, sums.send[f])));
        const int32_t fed =
            clamp_sample(mul32(feedback, static_cast<int32_t>(cell[0]) + cell[1]) >> 8);
        *cell = static_cast<int16_t>(fed);
        const int32_t right_tap = 2 * static_cast<int32_t>(cell[-16]);
        out[2 * f] = output_value(mv, add32(sums.left[f] >> 4, 2 * fed));
        out[2 * f + 1] = output_value(mv, add32(sums.right[f] >> 4, right_tap));
        out[2 * f + 2] = output_value(mv, add32(sums.left[f + 1] >> 4, 2 * fed));
        out[2 * f + 3] = output_value(mv, add32(sums.right[f + 1] >> 4, right_tap));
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

void idle_frames(call_context& call, int16_t* out, uint32_t frames) {
  const int32_t mv = call.master_volume;
  int16_t* const ring = call.echo_ring;
  if (ring == nullptr) {
    for (uint32_t f = 0; f < 2 * frames; ++f) out[f] = 0;
    return;
  }
  const int32_t len = call.echo_len;
  const int32_t feedback = call.echo_feedback;
  int32_t p = call.echo_pos;
  for (uint32_t f = 0; f < frames; ++f) {
    int32_t left = 0;
    int32_t right = 0;
    p = echo_taps(ring, len, p, feedback, left, right);
    out[2 * f] = output_value(mv, left);
    out[2 * f + 1] = output_value(mv, right);
  }
  call.echo_pos = p;
}
