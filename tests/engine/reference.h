/*
 * Renders voices and output frame by frame with plain scalar arithmetic, as the yardstick for
 * comparison. Both frame functions move a voice with advance, compute its value with voice_value
 * and return the frame's sums; the song form goes through the records in order, the preview form
 * has one record and a fixed gain. stage::frame then mixes those sums with the echo ring and
 * writes one left and right pair. Records, ring and ring position are changed in place and carry
 * over, so frames must be run in sequence, with the sums made before the stage uses them.
 */
#pragma once
// A straightforward model of the voice renderer and the echo and output
// stage: one frame at a time, all voices per frame, every field read from and
// written to its record at the moment the pipeline names it. The engine's
// chunked renderer must give exactly the same results.

#include <cstdint>
#include <vector>

#include "arena.h"
#include "channel_state.h"

namespace ref {

// Keeps the low 32 bits as a signed number, so 2147483648 becomes -2147483648. Sums and products
// are formed in int64_t first, which keeps 32-bit overflow well defined.
inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// The limits are symmetric and lie slightly inside the 16-bit range, so the casts to int16_t after
// a clamp lose nothing.
inline int32_t clamp(int32_t v) { return v < -32765 ? -32765 : v > 32765 ? 32765 : v; }

struct sums {
  int32_t left = 0, right = 0, send = 0;
};

// Interpolation and directives for record r at byte index i, fraction frac;
// s0 is the step before the advance.
inline int32_t voice_value(channel_state& r, const int8_t* data, uint32_t i, uint32_t frac,
                           int32_t s0, const uint8_t* wave) {
  const bool looping = r.loop_len > 2;
  const int64_t a = data[i];
  int64_t b = 0;
  // At the last byte there is no next one: an unlooped voice interpolates toward 0, a looping one
  // toward the byte at loop_start.
  if (i + 1 < r.end) b = data[i + 1];
  else if (looping) b = data[r.loop_start];
  // The weights add up to 65535, not 65536, and each product is rounded down by itself. At frac 0
  // a byte of 100 therefore gives (65535 x 100) >> 16 = 99, while -100 stays -100.
  int32_t value = static_cast<int32_t>((((65535 - static_cast<int64_t>(frac)) * a) >> 16) +
                                       ((static_cast<int64_t>(frac) * b) >> 16));
  if (r.flags == 0) return value;
  if (r.flags & directive_filter) {
    int32_t coef = r.cutoff;
    if (r.flags & directive_sweep) {
      r.sweep_pos = wrap(int64_t{r.sweep_pos} + r.sweep_delta);
      // The turn is decided after the move, so sweep_pos may overshoot a limit by one step before
      // it heads back.
      if (r.sweep_pos < 0x10000) r.sweep_delta = r.sweep_speed;
      if (r.sweep_pos > 0xff0000) r.sweep_delta = wrap(-int64_t{r.sweep_speed});
      coef = r.sweep_pos >> 16;
    }
    const int32_t d = wrap(int64_t{r.filter_state} - int64_t{value} * 256);
    // With coef 255, value 100 and state 0, d is -25600 and the state becomes 25500, which leaves
    // as 25500 >> 8 = 99.
    r.filter_state = wrap(int64_t{r.filter_state} - (wrap(int64_t{d} * coef) >> 8));
    int32_t out = r.filter_state;
    if (r.flags & directive_wave) {
      r.res_phase = wrap(int64_t{r.res_phase} + r.res_speed);
      const uint32_t sh = r.res_shift & 255;
      // The table holds bytes, so a shift of 8 or more leaves nothing; testing for it first also
      // avoids shifting by 32 or more, which is undefined.
      const int32_t w = sh >= 8 ? 0 : wave[(r.res_phase >> 16) & 255] >> sh;
      out = wrap(int64_t{out} + (wrap(int64_t{d} * w) >> 7));
    }
    value = out >> 8;
  }
  if (r.flags & directive_smooth) {
    // What is remembered is the output, not the input, so after a large jump the value closes in
    // by halves over several frames.
    const int32_t diff = wrap(int64_t{r.smooth_prev} - value);
    const int32_t mag = diff < 0 ? wrap(-int64_t{diff}) : diff;
    if (mag > 32) value = wrap(int64_t{r.smooth_prev} + value) >> 1;
    r.smooth_prev = value;
  }
  if (r.flags & directive_glide) {
    // advance has already used s0, so the new step first counts in the next frame.
    if (s0 < r.glide_target) {
      const int32_t t = wrap(int64_t{s0} + r.glide_speed);
      r.step = t > r.glide_target ? r.glide_target : t;
    } else if (s0 > r.glide_target) {
      const int32_t t = wrap(int64_t{s0} - r.glide_speed);
      r.step = t < r.glide_target ? r.glide_target : t;
    }
  }
  if (r.flags & directive_drive) {
    // Both frame functions clear dist_acc when flags are set, so within one frame this amounts to
    // limiting the value to -64..64.
    r.dist_acc = wrap(int64_t{r.dist_acc} + value);
    if (r.dist_acc > 64) r.dist_acc = 64;
    if (r.dist_acc < -64) r.dist_acc = -64;
    value = r.dist_acc;
  }
  return value;
}

// Advance and wrap; false when an unlooped sample ran out.
inline bool advance(channel_state& r, uint32_t& i, uint32_t& frac) {
  // Unsigned addition makes a negative step move backward modulo 2^32.
  r.pos += static_cast<uint32_t>(r.step);
  i = r.pos >> 16;
  frac = r.pos & 0xffff;
  if (i >= r.end) {
    if (r.loop_len <= 2) return false;
    while ((r.pos >> 16) >= r.end) r.pos -= static_cast<uint32_t>(r.loop_len) << 16;
    // frac needs no update, because only whole positions were subtracted.
    i = r.pos >> 16;
  }
  return true;
}

// One frame of the song form over records[0 .. n).
inline sums song_frame(arena& memory, channel_state* records, uint32_t n, const uint8_t* wave) {
  sums s;
  for (uint32_t k = 0; k < n; ++k) {
    channel_state& r = records[k];
    if (r.flags != 0) r.dist_acc = 0;
    if (r.data == 0) continue;
    const int8_t* data = reinterpret_cast<const int8_t*>(memory.at(r.data));
    if (r.stretch_step != 0) {
      r.stretch_pos += static_cast<uint32_t>(r.stretch_step);
      if ((r.stretch_pos >> 16) >= r.end) {
        if (r.loop_len <= 2) {
          r.stretch_pos = static_cast<uint32_t>(r.length) << 16;
          r.data = 0;
          continue;
        }
        // One loop length is taken off once, unlike in advance, so the cursor can remain beyond
        // end after a large step.
        r.stretch_pos -= static_cast<uint32_t>(r.loop_len) << 16;
      }
    }
    const int32_t s0 = r.step;
    uint32_t i, frac;
    int32_t left = 0, right = 0;
    const bool sounding = advance(r, i, frac);
    if (!sounding) {
      r.pos = static_cast<uint32_t>(r.length) << 16;
      // While the second cursor runs, data stays set and that cursor decides when the voice stops.
      if (r.stretch_step == 0) r.data = 0;
      r.last_out = 0;
    } else {
      int32_t value = voice_value(r, data, i, frac, s0, wave);
      value = wrap(int64_t{value} * r.volume);
      if (r.ramp > 0) {
        // ramp weighs the old value against the new one and falls by 4 per frame: 255, 251, ... 3,
        // then -1, which ends the blend after 64 frames.
        value = wrap(int64_t{r.ramp} * r.ramp_from + int64_t{255 - r.ramp} * value) >> 8;
        r.ramp -= 4;
      }
      r.last_out = value;
      left = wrap(int64_t{value} * r.vol_left);
      right = wrap(int64_t{value} * r.vol_right);
    }
    s.left = wrap(int64_t{s.left} + left);
    // The meter sees the sum of this and all earlier records, so it depends on their order.
    const int32_t m = s.left >> 14;
    r.meter = static_cast<uint16_t>(m < 0 ? -m : m);
    s.right = wrap(int64_t{s.right} + right);
    if (sounding && r.echo_send != 0) {
      s.send = wrap(int64_t{s.send} + (wrap(int64_t{wrap(int64_t{left} + right) >> 6} * r.echo_send) >> 5));
    }
  }
  return s;
}

// One frame of the preview form.
inline sums preview_frame(arena& memory, channel_state& r, const uint8_t* wave) {
  sums s;
  if (r.flags != 0) r.dist_acc = 0;
  if (r.data == 0) return s;
  const int8_t* data = reinterpret_cast<const int8_t*>(memory.at(r.data));
  const int32_t s0 = r.step;
  uint32_t i, frac;
  if (!advance(r, i, frac)) {
    r.pos = static_cast<uint32_t>(r.length) << 16;
    r.data = 0;
    return s;
  }
  const int32_t value = wrap(int64_t{voice_value(r, data, i, frac, s0, wave)} * r.volume * 64);
  s.left = value;
  s.right = value;
  if (r.echo_send != 0) s.send = wrap(int64_t{wrap(int64_t{value} + value) >> 6} * r.echo_send) >> 5;
  return s;
}

// The echo and output stage over a ring of cells (ring.empty(): no echo).
struct stage {
  std::vector<int16_t>* ring = nullptr;
  int32_t len = 0, pos = 0, feedback = 0, master = 256;

  int16_t& cell(int32_t x) { return (*ring)[static_cast<size_t>(x >> 1)]; }

  void frame(const sums* in, int16_t* out) {
    int32_t left = 0, right = 0;
    if (in != nullptr) {
      if (ring != nullptr) {
        // Two positions share a cell. The send goes in 34 positions back and only on even ones, so
        // a cell receives it once per pass.
        int32_t q = pos - 34;
        if (q < 0) q += len;
        if (q % 2 == 0) cell(q) = static_cast<int16_t>(clamp(wrap(int64_t{cell(q)} + in->send)));
      }
      left = in->left >> 4;
      right = in->right >> 4;
    }
    if (ring != nullptr) {
      if (pos % 2 == 0) {
        int32_t j = pos + 2;
        if (j >= len) j -= len;
        // The cell is refreshed before it is read below; feedback 128 would give the mean of the
        // two cells.
        cell(pos) = static_cast<int16_t>(clamp(wrap(int64_t{feedback} * (cell(pos) + cell(j))) >> 8));
      }
      left += 2 * cell(pos);
      int32_t r = pos - 32;
      if (r < 0) r += len;
      right += 2 * cell(r);
      pos += 1;
      if (pos >= len) pos -= len;
    }
    out[0] = static_cast<int16_t>(clamp(wrap(int64_t{master} * left) >> 8));
    out[1] = static_cast<int16_t>(clamp(wrap(int64_t{master} * right) >> 8));
  }
};

}  // namespace ref
