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

void output_frames(call_context& call, const mix_sums* sums, int16_t* out, uint32_t frames) {
  const int32_t mv = call.master_volume;
  int16_t* const ring = call.echo_ring;
  if (ring == nullptr) {
    for (uint32_t f = 0; f < frames; ++f) {
      out[2 * f] = output_value(mv, sums[f].left >> 4);
      out[2 * f + 1] = output_value(mv, sums[f].right >> 4);
    }
    return;
  }
  const int32_t len = call.echo_len;
  const int32_t feedback = call.echo_feedback;
  int32_t p = call.echo_pos;
  for (uint32_t f = 0; f < frames; ++f) {
    int32_t q = p - 34;
    if (q < 0) q += len;
    if ((q & 1) == 0) {
      int16_t* cell = ring + (q >> 1);
      *cell = static_cast<int16_t>(clamp_sample(add32(*cell, sums[f].send)));
    }
    int32_t left = sums[f].left >> 4;
    int32_t right = sums[f].right >> 4;
    p = echo_taps(ring, len, p, feedback, left, right);
    out[2 * f] = output_value(mv, left);
    out[2 * f + 1] = output_value(mv, right);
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
