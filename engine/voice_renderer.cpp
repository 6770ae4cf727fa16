// The voice renderer.
//
// The rule is the frame-by-frame pipeline of one voice: song_frame (second
// cursor, advance, tap_value for the interpolation, voice_value for the
// directive stages, volume, crossfade, last_out, pan, meter, send) on the
// record's own fields, one frame after the other (rule_frames), records in
// array order. The model in
// tests/engine/reference.h is that rule written plainly, and every path here
// must give its results to the bit.
//
// The specialisations, each where it stands with what it assumes and why it
// gives the rule's results:
// - plain_frames: a voice without directive, crossfade or second cursor,
//   with its fields in locals for a run of frames; on the handheld one loop
//   (plain_run), on the desktop two passes in lanes (voice_lanes.h);
// - ramp_frames: the same voice during its crossfade, frames inside the data;
// - directive_frames: the rule for the usual sets of directives (and a
//   second cursor alone), the fields in locals, the stages of the set alone;
// - plain_chunk (the handheld's, by hand): a plain voice's whole chunk, also
//   one whose second cursor moves alone (cursor_moves_alone), and those of
//   the plain voices and silent records after it in one call;
// - render_song_voice: the first voice of a chunk stores its sums instead of
//   adding them to cleared ones.
// Proved equal by tests/engine: ChunkedRenderer.* and PlainRunsInLanes.*
// (random voices of every kind against the model, calls of any size),
// Voice.* (each rule of the voice one by one), and ImageMatchesEngine.* in
// tests/arm (the handheld image against the desktop engine).

#include "voice_renderer.h"

#include "address_space.h"
#include "arith.h"
#include "convert.h"
#include "hand_offsets.h"
#include "mix_terms.h"
#include "song_path.h"
#include "wide_lanes.h"
#if !defined(ARM_MOD_FLAT)
#include "voice_lanes.h"
#include "word_lanes.h"
#endif

// On the handheld the per-frame and plain-run parts stay out of line
// (HANDHELD_OUT_OF_LINE), so that the voice loop's frame stays small (the
// stack budget of a call). On a desktop they go into the voice loop, also
// where two loops call them.

namespace {

// Index below end after a looping voice ran past it: i - k x loop_len for the
// smallest k that lands below end (loop_len <= end, so nothing wraps). One
// subtraction in the usual case; a step larger than the loop takes the
// remainder by shift and subtract.
inline uint32_t wrap_index(uint32_t i, uint32_t end, uint32_t loop_len) {
  uint32_t over = i - end;
  if (over >= loop_len) {
    for (uint32_t shift = 16; shift-- > 0;) {
      const uint32_t part = loop_len << shift;
      if (part <= over) over -= part;
    }
  }
  return end - loop_len + over;
}

// The crossfade for ramp above 0: from the held value toward the live one,
// weights ramp and 255 - ramp (they add up to 255).
inline int32_t crossfade(int32_t ramp, int32_t from, int32_t value) {
  return add32(mul32(ramp, from), mul32(255 - ramp, value)) >> 8;
}

// The longest run, up to run frames, whose positions from pos on all stay
// below inner_pos. It halves instead of dividing: the handheld has no divider.
inline uint32_t run_below(uint32_t pos, uint32_t step, uint32_t inner_pos, uint32_t run) {
  while (run != 0 && pos + static_cast<uint64_t>(step) * run >= inner_pos) run >>= 1;
  return run;
}

// A song voice with no directive, no crossfade and no second cursor, for run
// frames from frame first. to_left and to_right are the volume times the pan
// gains: products keep their low 32 bits, so (value x volume) x gain is
// value x (volume x gain).
//
// Without Wraps every position of the run stays below end - 1, so both taps
// are the bytes at i and i + 1. With Wraps the voice loops and its step is at
// most one loop length: a position that reaches end goes back by one loop
// length, and at the last byte the second tap is the byte at loop_start.
// With Store the run sets the sums instead of adding to them (the sends to 0
// without Sends): the first voice of a chunk needs no cleared sums.
// Returns the last frame's interpolated value.
#if defined(ARM_MOD_FLAT) && defined(__arm__)
// The handheld's usual run, by hand: plain_run without sends, wraps or store
// (below), the same steps frame by frame. The compiler's loop read the first
// tap through a second address and paid the test and branch on every frame:
// here both taps come from one address and the loop body holds two frames,
// entered at the second for an odd run. Every product takes the narrow
// factor (a byte, or the interpolated value) as Rs, where the multiplier
// ends early. run is at least 1. Returns the last frame's interpolated value.
inline int32_t plain_add_run(const int8_t* data, uint32_t& pos, uint32_t step, int32_t to_left,
                             int32_t to_right, int32_t* left_sums, uint32_t run) {
  uint32_t p = pos;
  int32_t* sum = left_sums;
  int32_t* const sums_end = left_sums + run;
  const uint32_t mask = 0xffffu;
  int32_t t1, t2, t3, t4, value;
  // One frame: p += step; a, b the bytes at p >> 16; value = ((frac ^ 0xffff)
  // x a >> 16) + (frac x b >> 16); the left and right sums += the gains x value.
  // PLAIN_FRAME_PRODUCTS steps p and leaves the two products in t1 and t4
  // (PLAIN_TAP_PRODUCTS: those of the stepped p); PLAIN_ADD_SUMS adds the
  // gains x value to the sums.
#define PLAIN_FRAME_PRODUCTS                              \
  "add   %[p], %[p], %[step]\n"                           \
  PLAIN_TAP_PRODUCTS
#define PLAIN_TAP_PRODUCTS PLAIN_TAP_LOADS PLAIN_TAP_WEIGHTS
#define PLAIN_TAP_LOADS                                   \
  "add   %[t1], %[data], %[p], lsr #16\n"                 \
  "ldrsb %[t2], [%[t1]]\n"                                \
  "ldrsb %[t3], [%[t1], #1]\n"
#define PLAIN_TAP_WEIGHTS                                 \
  "bic   %[t4], %[mask], %[p]\n"                          \
  "and   %[v], %[p], %[mask]\n"                           \
  "mul   %[t1], %[t4], %[t2]\n"                           \
  "mul   %[t4], %[v], %[t3]\n"
#define PLAIN_ADD_FRAME PLAIN_FRAME_PRODUCTS PLAIN_ADD_SUMS
#define PLAIN_ADD_SUMS                                    \
  "ldr   %[t2], [%[sum]]\n"                               \
  "mov   %[t1], %[t1], asr #16\n"                         \
  "ldr   %[t3], [%[sum], %[right]]\n"                     \
  "add   %[v], %[t1], %[t4], asr #16\n"                   \
  "mla   %[t2], %[left_gain], %[v], %[t2]\n"              \
  "mla   %[t3], %[right_gain], %[v], %[t3]\n"             \
  "str   %[t3], [%[sum], %[right]]\n"                     \
  "str   %[t2], [%[sum]], #4\n"
  __asm__ volatile(
      "tst   %[n], #1\n"
      "bne   2f\n"
      "1:\n" PLAIN_ADD_FRAME
      "2:\n" PLAIN_ADD_FRAME
      "cmp   %[sum], %[end]\n"
      "bne   1b\n"
      : [p] "+&r"(p), [sum] "+&r"(sum), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3),
        [t4] "=&r"(t4), [v] "=&r"(value)
      : [step] "r"(step), [data] "r"(data), [mask] "r"(mask), [left_gain] "r"(to_left),
        [right_gain] "r"(to_right), [end] "r"(sums_end), [n] "r"(run),
        [right] "I"(sizeof(mix_chunk::left))
      : "cc", "memory");
  pos = p;
  return value;
}

// The same for the first voice of a chunk: the run sets the sums (the sends
// to 0) instead of adding to them.
inline int32_t plain_store_run(const int8_t* data, uint32_t& pos, uint32_t step, int32_t to_left,
                               int32_t to_right, int32_t* left_sums, uint32_t run) {
  uint32_t p = pos;
  int32_t* sum = left_sums;
  int32_t* const sums_end = left_sums + run;
  const uint32_t mask = 0xffffu;
  const int32_t zero = 0;
  int32_t t1, t2, t3, t4, value;
// PLAIN_STORE_SUMS sets the sums to the gains x value, the send sum by
// clear_send.
#define PLAIN_STORE_FRAME(zero) \
  PLAIN_FRAME_PRODUCTS PLAIN_STORE_SUMS("str   " zero ", [%[sum], %[send]]\n")
#define PLAIN_STORE_SUMS(clear_send)                      \
  "mov   %[t1], %[t1], asr #16\n"                         \
  "add   %[v], %[t1], %[t4], asr #16\n"                   \
  "mul   %[t2], %[left_gain], %[v]\n"                     \
  "mul   %[t3], %[right_gain], %[v]\n"                    \
  clear_send                                              \
  "str   %[t3], [%[sum], %[right]]\n"                     \
  "str   %[t2], [%[sum]], #4\n"
  __asm__ volatile(
      "sub   %[t1], %[end], %[sum]\n"
      "tst   %[t1], #4\n"
      "bne   2f\n"
      "1:\n" PLAIN_STORE_FRAME("%[zero]")
      "2:\n" PLAIN_STORE_FRAME("%[zero]")
      "cmp   %[sum], %[end]\n"
      "bne   1b\n"
      : [p] "+&r"(p), [sum] "+&r"(sum), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3),
        [t4] "=&r"(t4), [v] "=&r"(value)
      : [step] "r"(step), [data] "r"(data), [mask] "r"(mask), [left_gain] "r"(to_left),
        [right_gain] "r"(to_right), [end] "r"(sums_end), [zero] "r"(zero),
        [right] "I"(sizeof(mix_chunk::left)), [send] "I"(sizeof(mix_chunk::left) + sizeof(mix_chunk::right))
      : "cc", "memory");
  pos = p;
  return value;
}
#endif

template <bool Sends, bool Wraps, bool Store>
inline int32_t plain_run(const int8_t* data, uint32_t& pos, uint32_t step, uint32_t end,
                         uint32_t loop_start, uint32_t loop_len, int32_t to_left, int32_t to_right,
                         int32_t level, mix_chunk& sums, uint32_t first, uint32_t run) {
#if defined(ARM_MOD_FLAT) && defined(__arm__)
  if (!Sends && !Wraps) {
    return Store ? plain_store_run(data, pos, step, to_left, to_right, sums.left + first, run)
                 : plain_add_run(data, pos, step, to_left, to_right, sums.left + first, run);
  }
#endif
  uint32_t p = pos;
  int32_t value = 0;
  const uint32_t end_pos = end << 16;
  const uint32_t loop_bytes = loop_len << 16;
  int32_t* const left_sums = sums.left + first;
  int32_t* const right_sums = sums.right + first;
  int32_t* const send_sums = sums.send + first;
  for (uint32_t k = 0; k < run; ++k) {
    p += step;
    if (Wraps) {
      if (p >= end_pos) p -= loop_bytes;
      const uint32_t i = p >> 16;
      const uint32_t next = i + 1 < end ? i + 1 : loop_start;
      value = interpolate(data[i], data[next], p & 0xffffu);
    } else {
      const int8_t* const at = data + (p >> 16);
      value = interpolate(at[0], at[1], p & 0xffffu);
    }
    if (Store) {
      const int32_t left = mul_narrow(to_left, value);
      const int32_t right = mul_narrow(to_right, value);
      left_sums[k] = left;
      right_sums[k] = right;
      send_sums[k] = Sends ? send_term(left, right, level) : 0;
    } else if (Sends) {
      const int32_t left = mul_narrow(to_left, value);
      const int32_t right = mul_narrow(to_right, value);
      left_sums[k] = add32(left_sums[k], left);
      right_sums[k] = add32(right_sums[k], right);
      send_sums[k] = add32(send_sums[k], send_term(left, right, level));
    } else {
      left_sums[k] = mla_narrow(left_sums[k], to_left, value);
      right_sums[k] = mla_narrow(right_sums[k], to_right, value);
    }
  }
  pos = p;
  return value;
}

// Where a voice's data ends and how it loops, fixed for a run of frames. A
// position pos is at or beyond end exactly when pos >= end << 16.
struct voice_bounds {
  const int8_t* data;
  uint32_t end;
  uint32_t loop_len;
  uint32_t loop_start;
  bool looping;
};

// A loop longer than its bound cannot be wrapped into: such a record plays
// once, like a sample without loop.
inline bool loops(uint32_t end, uint32_t loop_len) { return loop_len > 2 && loop_len <= end; }

// The record's data, resolved over every byte the voice can read; null when
// there is none to play.
inline const int8_t* voice_data(const channel_state* v, const address_space& space) {
  const uint32_t end = v->end;
  const uint32_t loop_start = v->loop_start;
  const uint32_t span = loops(end, v->loop_len) && loop_start >= end ? loop_start + 1 : end;
  return reinterpret_cast<const int8_t*>(resolve(space, v->data, span));
}

// The bounds of the record over its resolved data.
inline void voice_bounds_at(const channel_state* v, const int8_t* data, voice_bounds& b) {
  b.data = data;
  b.end = v->end;
  b.loop_len = v->loop_len;
  b.loop_start = v->loop_start;
  b.looping = loops(b.end, b.loop_len);
}

// Resolves the record's data; false when there is none to play.
inline bool voice_bounds_of(const channel_state* v, const address_space& space, voice_bounds& b) {
  const int8_t* const data = voice_data(v, space);
  voice_bounds_at(v, data, b);
  return data != nullptr;
}

// The second tap for byte index i (below end): the next byte, at the last
// byte the one at loop_start for a looping voice, else none.
inline int32_t second_tap(const voice_bounds& b, uint32_t i) {
  if (i + 1 < b.end) return b.data[i + 1];
  return b.looping ? b.data[b.loop_start] : 0;
}

// The interpolated value at a position inside the data.
inline int32_t tap_value(const voice_bounds& b, uint32_t pos) {
  const uint32_t i = pos >> 16;
  return interpolate(b.data[i], second_tap(b, i), pos & 0xffffu);
}

// The state that the directive stages change, wherever it lives: a
// record's own fields (voice_value, the rule) or a run's locals
// (directive_frames).
struct stage_state {
  int32_t& filter_state;
  int32_t& res_phase;
  int32_t& sweep_pos;
  int32_t& sweep_delta;
  int32_t& smooth_prev;
  int32_t& step;
  int32_t& dist_acc;
};

// The directive stages of flags (not 0) on the interpolated value, in the
// rule's order; the fields they only read come from the record. s0 is the
// step before this frame's advance (for the glide).
__attribute__((always_inline)) inline int32_t directive_stages(uint32_t flags,
                                                               const channel_state* v,
                                                               const uint8_t* wave, int32_t value,
                                                               int32_t s0, stage_state s) {
  // Each stage reads its state once and writes it once (the state may be
  // the record's: a reference read again after a store to another field
  // would be loaded again).
  if ((flags & directive_filter) != 0) {
    int32_t coef;
    if ((flags & directive_sweep) != 0) {
      const int32_t sweep_pos = add32(s.sweep_pos, s.sweep_delta);
      s.sweep_pos = sweep_pos;
      if (sweep_pos < 0x10000) s.sweep_delta = v->sweep_speed;
      if (sweep_pos > 0xff0000) s.sweep_delta = neg32(v->sweep_speed);
      coef = sweep_pos >> 16;
    } else {
      coef = v->cutoff;
    }
    const int32_t state = s.filter_state;
    const int32_t d = sub32(state, mul32(value, 256));
    const int32_t filtered = sub32(state, mul32(d, coef) >> 8);
    s.filter_state = filtered;
    int32_t out = filtered;
    if ((flags & directive_wave) != 0) {
      const int32_t phase = add32(s.res_phase, v->res_speed);
      s.res_phase = phase;
      const uint32_t shift = v->res_shift & 255u;
      const int32_t w = shift >= 8 ? 0 : static_cast<int32_t>(wave[(phase >> 16) & 255] >> shift);
      out = add32(out, mul32(d, w) >> 7);
    }
    value = out >> 8;
  }
  if ((flags & directive_smooth) != 0) {
    const int32_t prev = s.smooth_prev;
    if (abs32(sub32(prev, value)) > 32) value = add32(prev, value) >> 1;
    s.smooth_prev = value;
  }
  if ((flags & directive_glide) != 0) {
    const int32_t target = v->glide_target;
    if (s0 < target) {
      const int32_t next = add32(s0, v->glide_speed);
      s.step = next > target ? target : next;
    } else if (s0 > target) {
      const int32_t next = sub32(s0, v->glide_speed);
      s.step = next < target ? target : next;
    }
  }
  if ((flags & directive_drive) != 0) {
    value = value > 64 ? 64 : (value < -64 ? -64 : value);
    s.dist_acc = value;
  }
  return value;
}

// The directive stages on the interpolated value, on the record's fields.
// s0 is the step before this frame's advance (for the glide).
inline int32_t voice_value(channel_state* v, const uint8_t* wave, int32_t value, int32_t s0) {
  const uint32_t flags = v->flags;
  if (flags == 0) return value;
  return directive_stages(flags, v, wave, value, s0,
                          {v->filter_state, v->res_phase, v->sweep_pos, v->sweep_delta,
                           v->smooth_prev, v->step, v->dist_acc});
}

// Advances the position by one frame; false when an unlooped voice ran off
// its end (pos is then length x 65536).
inline bool advance(channel_state* v, const voice_bounds& b, uint32_t& pos) {
  pos = v->pos + static_cast<uint32_t>(v->step);
  if (pos >= b.end << 16) {
    if (!b.looping) {
      pos = static_cast<uint32_t>(v->length) << 16;
      v->pos = pos;
      return false;
    }
    pos = (wrap_index(pos >> 16, b.end, b.loop_len) << 16) | (pos & 0xffffu);
  }
  v->pos = pos;
  return true;
}

// One frame of a song voice through the whole pipeline, on the record's own
// fields (the frame clear has been done). False when the voice fell silent.
inline bool song_frame(channel_state* v, const voice_bounds& b, const uint8_t* wave,
                       mix_chunk& sums, uint32_t f, bool sends) {
  const int32_t stretch_step = v->stretch_step;
  if (stretch_step != 0) {
    uint32_t stretch_pos = v->stretch_pos + static_cast<uint32_t>(stretch_step);
    if ((stretch_pos >> 16) >= b.end) {
      if (!b.looping) {
        v->stretch_pos = static_cast<uint32_t>(v->length) << 16;
        v->data = 0;
        return false;
      }
      stretch_pos -= b.loop_len << 16;
    }
    v->stretch_pos = stretch_pos;
  }
  const int32_t s0 = v->step;
  uint32_t pos;
  if (!advance(v, b, pos)) {
    v->last_out = 0;
    v->meter = meter_of(sums.left[f]);
    if (stretch_step != 0) return true;
    v->data = 0;
    return false;
  }
  int32_t value = mul32(voice_value(v, wave, tap_value(b, pos), s0), v->volume);
  const int32_t ramp = v->ramp;
  if (ramp > 0) {
    value = crossfade(ramp, v->ramp_from, value);
    v->ramp = ramp - 4;
  }
  v->last_out = value;
  const int32_t left = mul32(value, v->vol_left);
  const int32_t right = mul32(value, v->vol_right);
  const int32_t left_sum = add32(sums.left[f], left);
  sums.left[f] = left_sum;
  v->meter = meter_of(left_sum);
  sums.right[f] = add32(sums.right[f], right);
  const int32_t level = v->echo_send;
  if (sends && level != 0) sums.send[f] = add32(sums.send[f], send_term(left, right, level));
  return true;
}

#if defined(ARM_MOD_FLAT)
// A plain song voice (no directive, crossfade or second cursor) from frame f
// on, with the voice's fields in locals: the rest of the chunk when every
// position stays below the last byte, or when the voice loops by at most one
// loop length a frame; else the longest run, halving from the rest of the
// chunk, that stays below the last byte. Returns the frames played (0 when
// the next frame needs the whole pipeline). Store: the sums of these frames
// are set rather than added to (see plain_run). The bounds come from the
// record's fields, data is its resolved data. With flags 0, ramp 0 or below
// and no second cursor the rule's steps for these frames are exactly the
// advance, the interpolation, the pan products and the sums, and the fields
// it leaves (pos, last_out, meter) are those of the run's last frame.
template <bool Store>
HANDHELD_OUT_OF_LINE uint32_t plain_frames(channel_state* v, const int8_t* data, mix_chunk& sums,
                                           uint32_t f, uint32_t frames, bool sends) {
  voice_bounds b;
  voice_bounds_at(v, data, b);
  uint32_t run = frames - f;
  uint32_t pos = v->pos;
  const uint32_t step = static_cast<uint32_t>(v->step);
  bool wraps = false;
  const uint32_t inner_pos = b.end == 0 ? 0 : (b.end - 1) << 16;  // below it, i + 1 < end
  if (pos + static_cast<uint64_t>(step) * run >= inner_pos) {
    if (b.looping && step <= b.loop_len << 16 && pos < b.end << 16) {
      wraps = true;
    } else {
      run = run_below(pos, step, inner_pos, run >> 1);
      if (run == 0) return 0;
    }
  }
  const int32_t level = sends ? v->echo_send : 0;
  const int32_t volume = v->volume;
  const int32_t to_left = mul32(volume, v->vol_left);
  const int32_t to_right = mul32(volume, v->vol_right);
  int32_t value;
  if (wraps) {
    value = level != 0
                ? plain_run<true, true, Store>(b.data, pos, step, b.end, b.loop_start, b.loop_len,
                                               to_left, to_right, level, sums, f, run)
                : plain_run<false, true, Store>(b.data, pos, step, b.end, b.loop_start, b.loop_len,
                                                to_left, to_right, level, sums, f, run);
  } else {
    value = level != 0
                ? plain_run<true, false, Store>(b.data, pos, step, b.end, b.loop_start, b.loop_len,
                                                to_left, to_right, level, sums, f, run)
                : plain_run<false, false, Store>(b.data, pos, step, b.end, b.loop_start, b.loop_len,
                                                 to_left, to_right, level, sums, f, run);
  }
  v->last_out = mul32(value, volume);
  v->pos = pos;
  v->meter = meter_of(sums.left[f + run - 1]);
  return run;
}
#else
// Pass 1 of the desktop's plain voice as the processor can do it best:
// x86-64 processors with AVX2 or AVX-512 (and so with the byte shuffle) take
// windows, every other x86-64 goes one by one (one version of each, chosen
// when the program loads). A build of one version takes what its target has.
#if defined(PAIRS_BY_LANE_WINDOWS) && defined(__ELF__) && !defined(WIDE_LANES_ONE_VERSION)
__attribute__((target("default"))) uint32_t gather_tap_pairs(const int8_t* data, uint32_t& pos,
                                                             uint32_t step, uint32_t end,
                                                             uint32_t loop_start, uint32_t loop_len,
                                                             bool wraps, tap_pairs& taps,
                                                             uint32_t first, uint32_t stop) {
  return gather_pairs<0>(data, pos, step, end, loop_start, loop_len, wraps, taps, first, stop);
}
__attribute__((target("avx2"), flatten)) uint32_t gather_tap_pairs(const int8_t* data, uint32_t& pos,
                                                          uint32_t step, uint32_t end,
                                                          uint32_t loop_start, uint32_t loop_len,
                                                          bool wraps, tap_pairs& taps,
                                                          uint32_t first, uint32_t stop) {
  return gather_pairs<32>(data, pos, step, end, loop_start, loop_len, wraps, taps, first, stop);
}
__attribute__((target(WIDE_LANES_AVX512), flatten)) uint32_t gather_tap_pairs(
    const int8_t* data, uint32_t& pos, uint32_t step, uint32_t end, uint32_t loop_start,
    uint32_t loop_len, bool wraps, tap_pairs& taps, uint32_t first, uint32_t stop) {
  return gather_pairs<64>(data, pos, step, end, loop_start, loop_len, wraps, taps, first, stop);
}
#else
inline uint32_t gather_tap_pairs(const int8_t* data, uint32_t& pos, uint32_t step, uint32_t end,
                                 uint32_t loop_start, uint32_t loop_len, bool wraps,
                                 tap_pairs& taps, uint32_t first, uint32_t stop) {
  return gather_pairs<lanes_shuffle_bytes>(data, pos, step, end, loop_start, loop_len, wraps,
                                               taps, first, stop);
}
#endif

// Pass 2 likewise, each version by hand: AVX-512 in 64-byte lanes
// (mix_tap_pairs_by_words), AVX2 in 32-byte ones and every other x86-64
// (SSE2), WebAssembly's SIMD and arm64 in 16-byte ones (word_lanes.h);
// elsewhere the loop, which they all specialise. Store: the sums are set.
// Over the blocks from frame first to last (multiples of lane_block).
#if defined(MIX_PAIRS_BY_WORDS) && defined(MIX_WORD_LANES) && defined(__ELF__) && \
    !defined(WIDE_LANES_ONE_VERSION)
__attribute__((target("default"))) void mix_pairs(const tap_pairs& taps, const lane_voice& voice,
                                                  mix_chunk& sums, bool store, uint32_t first,
                                                  uint32_t last) {
  if (store) {
    mix_word_lanes<16, true>(taps, voice, sums, first, last);
  } else {
    mix_word_lanes<16, false>(taps, voice, sums, first, last);
  }
}
__attribute__((target("avx2"), flatten)) void mix_pairs(const tap_pairs& taps,
                                                        const lane_voice& voice, mix_chunk& sums,
                                                        bool store, uint32_t first, uint32_t last) {
  if (store) {
    mix_word_lanes<32, true>(taps, voice, sums, first, last);
  } else {
    mix_word_lanes<32, false>(taps, voice, sums, first, last);
  }
}
__attribute__((target(WIDE_LANES_AVX512), flatten)) void mix_pairs(const tap_pairs& taps,
                                                                   const lane_voice& voice,
                                                                   mix_chunk& sums, bool store,
                                                                   uint32_t first, uint32_t last) {
  if (store) {
    mix_tap_pairs_by_words<true>(taps, voice, sums, first, last);
  } else {
    mix_tap_pairs_by_words<false>(taps, voice, sums, first, last);
  }
}
#else
inline void mix_pairs(const tap_pairs& taps, const lane_voice& voice, mix_chunk& sums,
                      bool store, uint32_t first, uint32_t last) {
#if defined(MIX_PAIRS_BY_WORDS) && defined(__AVX512BW__)
  if (store) {
    mix_tap_pairs_by_words<true>(taps, voice, sums, first, last);
  } else {
    mix_tap_pairs_by_words<false>(taps, voice, sums, first, last);
  }
#elif defined(MIX_WORD_LANES) && defined(__AVX2__)
  if (store) {
    mix_word_lanes<32, true>(taps, voice, sums, first, last);
  } else {
    mix_word_lanes<32, false>(taps, voice, sums, first, last);
  }
#elif defined(MIX_WORD_LANES)
  if (store) {
    mix_word_lanes<16, true>(taps, voice, sums, first, last);
  } else {
    mix_word_lanes<16, false>(taps, voice, sums, first, last);
  }
#else
  if (store) {
    mix_tap_pairs<true>(taps, voice, sums, first, last);
  } else {
    mix_tap_pairs<false>(taps, voice, sums, first, last);
  }
#endif
}
#endif

// The desktop's plain song voice from frame f on, in the two passes of
// voice_lanes.h: the frames up to the rest of the chunk whose positions stay
// below the last byte, and past the loop's end when the voice loops by at
// most one loop length a frame. Returns the frames played (0 when the next
// frame needs the whole pipeline). Store: the sums of the chunk's frames
// (to the end of the block of the last, frames - 1) are set, those outside
// the run to 0; nothing reads the sums beyond the chunk's frames. It assumes what the handheld's
// plain_frames assumes, and leaves the same fields: pos, and last_out and
// meter of the run's last frame.
template <bool Store>
WIDE_LANES_INLINE uint32_t plain_frames(channel_state* v, const int8_t* data, mix_chunk& sums,
                                        uint32_t f, uint32_t frames, bool sends) {
  const uint32_t end = v->end;
  const uint32_t loop_len = v->loop_len;
  const uint32_t step = static_cast<uint32_t>(v->step);
  const bool wraps = loops(end, loop_len) && step <= loop_len << 16;
  const uint32_t start = v->pos;
  uint32_t pos = start;
  const int32_t volume = v->volume;
  if (volume == 0) {
    // Every value times volume 0 is 0: the run adds nothing and leaves
    // last_out 0, and only the positions are walked.
    tap_pairs none;
    const uint32_t stop = gather_pairs<positions_only>(data, pos, step, end, v->loop_start,
                                                       loop_len, wraps, none, f, frames);
    if (stop == f) return 0;
    if (Store) __builtin_memset(&sums, 0, sizeof sums);
    v->last_out = 0;
    v->pos = pos;
    v->meter = meter_of(sums.left[stop - 1]);
    return stop - f;
  }
  // Pass 2 takes the blocks from f's to stop's; with Store those of every
  // frame of the chunk, so that the frames after the run are set to 0. The
  // frames outside the run add nothing: every pair there is 0, the block's
  // before f cleared first, those after stop (and what pass 1 writes beyond
  // the run) cleared after it.
  tap_pairs taps;
  const uint32_t first = Store ? 0 : first_block(f);
  if (first < f) clear_pairs_from(taps, first, f);
  const uint32_t stop =
      gather_tap_pairs(data, pos, step, end, v->loop_start, loop_len, wraps, taps, f, frames);
  if (stop == f) return 0;
  const uint32_t blocks_stop = blocks_end(Store ? frames : stop);
  clear_pairs_from(taps, stop, blocks_stop);
  // Frame f's fraction is that of start + step; chunk frame 0's is f steps before.
  const lane_voice voice = {static_cast<uint16_t>(start + step - f * step),
                            static_cast<uint16_t>(step),
                            volume,
                            v->vol_left,
                            v->vol_right,
                            sends ? v->echo_send : 0};
  // The meter is the left sum of the run's last frame after this voice's
  // product, value x gain_left with value its last_out (as pass 2 adds it):
  // worked out from the sum before pass 2 rather than read back after it,
  // which would wait on pass 2's last stores.
  const int32_t left_before = Store ? 0 : sums.left[stop - 1];
  if (mul32(volume, voice.gain_left) == 0 && mul32(volume, voice.gain_right) == 0) {
    // Silent in both outputs: each product value x (volume x gain) keeps the
    // low 32 bits of a multiple of 2^32, 0, and so is every send of them.
    if (Store) __builtin_memset(&sums, 0, sizeof sums);
  } else {
    mix_pairs(taps, voice, sums, Store, first, blocks_stop);
  }
  const uint16_t last = taps.pairs[stop - 1];
  const int32_t value = interpolate(static_cast<int8_t>(last & 0xffu), static_cast<int8_t>(last >> 8),
                                    pos & 0xffffu);
  const int32_t last_out = mul32(value, volume);
  v->last_out = last_out;
  v->pos = pos;
  v->meter = meter_of(add32(left_before, mul32(last_out, voice.gain_left)));
  return stop - f;
}
#endif

#if defined(ARM_MOD_FLAT) && defined(__arm__)
// ramp_frames' loop without a send, by hand for the handheld: run frames
// (1 to 16) of the record's crossfade added into left_sums and the right
// sums beside them, and the fields it leaves (pos, ramp, last_out, meter).
// Returns run. The same steps as the C loop of ramp_frames, frame by frame,
// with the crossfade's two products carried from frame to frame: with
// value = interpolate(...) x volume,
//   crossfade(ramp, from, value) = (ramp x from + (255 - ramp) x value) >> 8
//                                = (B + A x interpolate(...)) >> 8
// in 32 bits, A = (255 - ramp) x volume and B = ramp x from, and ramp - 4
// adds 4 x volume to A and takes 4 x from off B. The pan products take the
// gains (at most 16 bits) as Rs. The frames are written out for the 16 of
// a chunk and entered at frame 16 - run by a computed jump (20 instructions,
// 80 bytes a frame); the record and run wait on the stack.
// The runs written out for the sixteen frames of a chunk, entered at frame
// 16 - run by a computed jump: jump adds the entry frame times frame_bytes
// to pc, which reads 8 bytes ahead, past the nop. The assembler fails the
// build, naming the block, when the jump does not stand right before the
// nop or a frame is not frame_bytes long (an instruction added to or taken
// from a frame without changing its jump). The labels block.frames and
// block.frames_end (local symbols of the ELF, not in the image's bytes) let
// a profile tell the frames from the set-up around them.
#define SIXTEEN(frame) frame frame frame frame frame frame frame frame \
  frame frame frame frame frame frame frame frame
#define ENTERED_SIXTEEN(block, jump, frame_bytes, frame)                        \
  ".L" block "_jump%=:\n"                                                       \
  jump                                                                          \
  "nop\n"                                                                       \
  ".L" block "_frames%=:\n"                                                     \
  block ".frames:\n"                                                            \
  SIXTEEN(frame)                                                                \
  block ".frames_end:\n"                                                        \
  ".if .L" block "_frames%= - .L" block "_jump%= != 8\n"                         \
  ".error \"" block ": the computed jump is not right before its nop\"\n"       \
  ".endif\n"                                                                    \
  ".if . - .L" block "_frames%= != 16 * " HAND_TEXT(frame_bytes) "\n"            \
  ".error \"" block ": a frame is not " HAND_TEXT(frame_bytes) " bytes\"\n"      \
  ".endif\n"
HANDHELD_OUT_OF_LINE uint32_t ramp_add_run(channel_state* v, const int8_t* data,
                                           int32_t* left_sums, uint32_t run) {
  register channel_state* rec asm("r0") = v;
  register const int8_t* base asm("r1") = data;
  register int32_t* sum asm("r2") = left_sums;
  register uint32_t n asm("r3") = run;
  register int32_t t1 asm("r4");
  register int32_t t2 asm("r5");
  register uint32_t step asm("r6");
  register uint32_t p asm("r7");
  register int32_t t3 asm("r8");
  register int32_t gain_left asm("r9");
  register int32_t gain_right asm("r10");
  register int32_t fade_a asm("r11");
  register int32_t fade_b asm("r12");
  register int32_t step_a asm("lr");
  // step_b (-4 x from) and mask take rec and n, which wait on the stack.
#define RAMP_ADD_FRAME                                    \
  "add   %[p], %[p], %[step]\n"                           \
  "add   %[t1], %[data], %[p], lsr #16\n"                 \
  "ldrsb %[t2], [%[t1]]\n"                                \
  "ldrsb %[t3], [%[t1], #1]\n"                            \
  "bic   %[t1], %[n], %[p]\n"                          \
  "mul   %[t2], %[t1], %[t2]\n"                           \
  "and   %[t1], %[p], %[n]\n"                          \
  "mul   %[t3], %[t1], %[t3]\n"                           \
  "mov   %[t2], %[t2], asr #16\n"                         \
  "add   %[t2], %[t2], %[t3], asr #16\n"                  \
  "mla   %[t1], %[fade_a], %[t2], %[fade_b]\n"            \
  "add   %[fade_a], %[fade_a], %[step_a]\n"               \
  "add   %[fade_b], %[fade_b], %[rec]\n"               \
  "mov   %[t1], %[t1], asr #8\n"                          \
  "ldr   %[t2], [%[sum]]\n"                               \
  "ldr   %[t3], [%[sum], %[right]]\n"                     \
  "mla   %[t2], %[t1], %[left_gain], %[t2]\n"             \
  "mla   %[t3], %[t1], %[right_gain], %[t3]\n"            \
  "str   %[t3], [%[sum], %[right]]\n"                     \
  "str   %[t2], [%[sum]], #4\n"
  __asm__ volatile(
      "ldr   %[p], [%[rec], " AT(CHANNEL_POS) "]\n"
      "ldr   %[step], [%[rec], " AT(CHANNEL_STEP) "]\n"
      "ldr   %[t1], [%[rec], " AT(CHANNEL_RAMP) "]\n"
      "ldr   %[t2], [%[rec], " AT(CHANNEL_RAMP_FROM) "]\n"
      "ldrsb %[t3], [%[rec], " AT(CHANNEL_VOLUME) "]\n"
      "ldrh  %[left_gain], [%[rec], " AT(CHANNEL_VOL_LEFT) "]\n"
      "ldrh  %[right_gain], [%[rec], " AT(CHANNEL_VOL_RIGHT) "]\n"
      "mul   %[fade_b], %[t1], %[t2]\n"
      "rsb   %[t1], %[t1], #255\n"
      "mul   %[fade_a], %[t1], %[t3]\n"
      "mov   %[step_a], %[t3], lsl #2\n"
      "stmfd sp!, {%[rec], %[n]}\n"
      "rsb   %[n], %[n], #16\n"
      "add   %[t1], %[n], %[n], lsl #2\n"
      "rsb   %[rec], %[t2], #0\n"
      "mov   %[rec], %[rec], lsl #2\n"
      "mvn   %[n], #0\n"
      "mov   %[n], %[n], lsr #16\n"
      ENTERED_SIXTEEN("ramp_add_run", "add   pc, pc, %[t1], lsl #4\n", 80, RAMP_ADD_FRAME)
      // The fields: t1 the last frame's value, t2 its left sum.
      "ldmfd sp!, {%[rec], %[n]}\n"
      "ldr   %[t3], [%[rec], " AT(CHANNEL_RAMP) "]\n"
      "str   %[p], [%[rec], " AT(CHANNEL_POS) "]\n"
      "sub   %[t3], %[t3], %[n], lsl #2\n"
      "str   %[t3], [%[rec], " AT(CHANNEL_RAMP) "]\n"
      "str   %[t1], [%[rec], " AT(CHANNEL_LAST_OUT) "]\n"
      "movs  %[t2], %[t2], asr #14\n"
      "rsbmi %[t2], %[t2], #0\n"
      "strh  %[t2], [%[rec], " AT(CHANNEL_METER) "]\n"
      : [rec] "+r"(rec), [data] "+r"(base), [sum] "+r"(sum), [n] "+r"(n), [t1] "=r"(t1),
        [t2] "=r"(t2), [step] "=r"(step), [p] "=r"(p), [t3] "=r"(t3),
        [left_gain] "=r"(gain_left), [right_gain] "=r"(gain_right), [fade_a] "=r"(fade_a),
        [fade_b] "=r"(fade_b), [step_a] "=r"(step_a)
      : [right] "I"(sizeof(mix_chunk::left))
      : "cc", "memory");
#undef RAMP_ADD_FRAME
  return n;
}
#endif

// A plain song voice during its crossfade: the frames, up to the rest of the
// chunk, in which ramp stays above 0 and every position below the data's
// last byte (so no wrap and both taps inside). Those frames take the rule's
// steps with the crossfade on every one of them. Returns the frames played.
HANDHELD_OUT_OF_LINE uint32_t ramp_frames(channel_state* v, const int8_t* data, mix_chunk& sums,
                                          uint32_t f, uint32_t frames, bool sends) {
  voice_bounds b;
  voice_bounds_at(v, data, b);
  int32_t ramp = v->ramp;  // above 0: ramp, ramp - 4, ... stay above 0 for this many frames
  const uint32_t fading = (static_cast<uint32_t>(ramp) + 3u) >> 2;
  uint32_t run = frames - f;
  if (run > fading) run = fading;
  uint32_t pos = v->pos;
  const uint32_t step = static_cast<uint32_t>(v->step);
  const uint32_t inner_pos = b.end == 0 ? 0 : (b.end - 1) << 16;
  run = run_below(pos, step, inner_pos, run);
  if (run == 0) return 0;
  const int32_t volume = v->volume;
  const int32_t ramp_from = v->ramp_from;
  const int32_t gain_left = v->vol_left;
  const int32_t gain_right = v->vol_right;
  const int32_t level = sends ? v->echo_send : 0;
#if defined(ARM_MOD_FLAT) && defined(__arm__)
  if (level == 0) return ramp_add_run(v, b.data, sums.left + f, run);
#endif
  int32_t value = 0;
  int32_t left_sum = 0;
  for (uint32_t k = f; k < f + run; ++k) {
    pos += step;
    const int8_t* const at = b.data + (pos >> 16);
    value = mul32(interpolate(at[0], at[1], pos & 0xffffu), volume);
    value = crossfade(ramp, ramp_from, value);
    ramp -= 4;
    const int32_t left = mul32(value, gain_left);
    const int32_t right = mul32(value, gain_right);
    left_sum = add32(sums.left[k], left);
    sums.left[k] = left_sum;
    sums.right[k] = add32(sums.right[k], right);
    if (level != 0) sums.send[k] = add32(sums.send[k], send_term(left, right, level));
  }
  v->pos = pos;
  v->ramp = ramp;
  v->last_out = value;
  v->meter = meter_of(left_sum);
  return run;
}

// Sets frames first .. frames - 1 of sums to 0. On the desktop every frame
// of the chunk from first on, as the plain runs there add into whole blocks
// of frames; a run that stored frames 0 .. first - 1 has set all after them
// (to the end of the chunk's frames) to 0, so there is nothing left to
// clear after it.
void clear(mix_chunk& sums, uint32_t first, uint32_t frames) {
#if !defined(ARM_MOD_FLAT)
  if (first != 0) return;
  frames = mix_chunk_frames;
#endif
  for (uint32_t f = first; f < frames; ++f) {
    sums.left[f] = 0;
    sums.right[f] = 0;
    sums.send[f] = 0;
  }
}

// Frames f .. last - 1 of a song voice through the whole pipeline, each with
// its frame clear, on the record's own fields; false when the voice fell
// silent (the frames after it are not played). The bounds live here, out of
// the voice loop's frame.
__attribute__((always_inline)) inline bool rule_frames(channel_state* v, const int8_t* data,
                                                       const uint8_t* wave, mix_chunk& sums,
                                                       uint32_t f, uint32_t last, bool sends) {
  voice_bounds b;
  voice_bounds_at(v, data, b);
  const uint32_t flags = v->flags;
  for (; f < last; ++f) {
    if (flags != 0) v->dist_acc = 0;
    if (!song_frame(v, b, wave, sums, f, sends)) {
      if (flags != 0) v->dist_acc = 0;
      return false;
    }
  }
  return true;
}

// rule_frames for a record whose flags are Flags: song_frame's steps (and
// voice_value's) frame by frame, with the fields the frames change kept in
// locals and written back once, after the last frame or the one in which
// the voice fell silent (the record is this voice's alone while its frames
// run, so nothing reads a field between two of them), and only the stages
// of Flags, known when compiled. The meter is |left sum >> 14| of the last
// frame that set it; dist_acc, cleared at every frame and then set by D, is
// the last frame's.
template <uint32_t Flags>
__attribute__((always_inline)) inline bool directive_frames(channel_state* v, const int8_t* data,
                                                            const uint8_t* wave, mix_chunk& sums,
                                                            uint32_t f, uint32_t last, bool sends) {
  constexpr uint32_t flags = Flags;
  // The values every frame needs stay in locals; those that only the rare
  // frames need (a wrap, the last byte, an end) and the gains are read from
  // the record where they are used, which keeps the frame within the stack
  // the voice loops have.
  const uint32_t end = v->end;
  const int32_t stretch_step = v->stretch_step;
  const int32_t level = sends ? v->echo_send : 0;
  const uint32_t first = f;
  uint32_t stretch_pos = v->stretch_pos;
  uint32_t pos = v->pos;
  int32_t step = v->step;
  int32_t ramp = v->ramp;
  int32_t last_out = v->last_out;
  int32_t dist = 0;
  int32_t filter_state = (flags & directive_filter) != 0 ? v->filter_state : 0;
  int32_t smooth_prev = (flags & directive_smooth) != 0 ? v->smooth_prev : 0;
  int32_t res_phase = (flags & directive_wave) != 0 ? v->res_phase : 0;
  int32_t sweep_pos = (flags & directive_sweep) != 0 ? v->sweep_pos : 0;
  int32_t sweep_delta = (flags & directive_sweep) != 0 ? v->sweep_delta : 0;
  int32_t meter_sum = 0;
  // The fields back into the record; metered: a frame set the meter.
  auto finish = [&](bool metered) {
    v->stretch_pos = stretch_pos;
    v->pos = pos;
    v->step = step;
    v->ramp = ramp;
    v->last_out = last_out;
    if (metered) v->meter = meter_of(meter_sum);
    if (flags != 0) v->dist_acc = dist;
    if ((flags & directive_filter) != 0) {
      // Without C the W and R stages do not run.
      v->filter_state = filter_state;
      if ((flags & directive_wave) != 0) v->res_phase = res_phase;
      if ((flags & directive_sweep) != 0) {
        v->sweep_pos = sweep_pos;
        v->sweep_delta = sweep_delta;
      }
    }
    if ((flags & directive_smooth) != 0) v->smooth_prev = smooth_prev;
  };
  // A wrap and an end are rare, the second tap is nearly always the next
  // byte and most voices with directives have no second cursor: the hints
  // lay the usual frame out as one straight run, as a taken branch costs
  // the handheld's core 3 cycles.
  for (; f < last; ++f) {
    if (flags != 0) dist = 0;  // the frame clear
    if (__builtin_expect(stretch_step != 0, 0)) {
      stretch_pos += static_cast<uint32_t>(stretch_step);
      if (__builtin_expect((stretch_pos >> 16) >= end, 0)) {
        if (!loops(end, v->loop_len)) {
          stretch_pos = static_cast<uint32_t>(v->length) << 16;
          v->data = 0;
          finish(f != first);
          return false;
        }
        stretch_pos -= static_cast<uint32_t>(v->loop_len) << 16;
      }
    }
    const int32_t s0 = step;
    pos += static_cast<uint32_t>(step);
    if (__builtin_expect(pos >= end << 16, 0)) {
      if (!loops(end, v->loop_len)) {
        pos = static_cast<uint32_t>(v->length) << 16;
        last_out = 0;
        meter_sum = sums.left[f];
        if (stretch_step != 0) continue;
        v->data = 0;
        finish(true);
        return false;
      }
      pos = (wrap_index(pos >> 16, end, v->loop_len) << 16) | (pos & 0xffffu);
    }
    const uint32_t i = pos >> 16;
    const int32_t second = __builtin_expect(i + 1 < end, 1) ? data[i + 1]
                           : loops(end, v->loop_len) ? data[v->loop_start]
                                                      : 0;
    int32_t value = interpolate(data[i], second, pos & 0xffffu);
    if (flags != 0) {
      value = directive_stages(flags, v, wave, value, s0,
                               {filter_state, res_phase, sweep_pos, sweep_delta, smooth_prev,
                                step, dist});
    }
    value = mul32(value, v->volume);
    if (ramp > 0) {
      value = crossfade(ramp, v->ramp_from, value);
      ramp -= 4;
    }
    last_out = value;
    const int32_t left = mul32(value, v->vol_left);
    const int32_t right = mul32(value, v->vol_right);
    meter_sum = add32(sums.left[f], left);
    sums.left[f] = meter_sum;
    sums.right[f] = add32(sums.right[f], right);
    if (level != 0) sums.send[f] = add32(sums.send[f], send_term(left, right, level));
  }
  finish(f != first);
  return true;
}

// Frames f .. last - 1 of a song voice through the whole pipeline, each with
// its frame clear; false when the voice fell silent (the frames after it
// are not played). The directives that voices carry most, alone or the
// filter with its sweep or its wave, take directive_frames of their own;
// every other set of them goes frame by frame on the record's fields. On
// the handheld every way is written into this one function (the frame
// loops are inlined), so that choosing one adds no call and no frame of
// its own under the voice loop, and the record loop that calls it keeps
// its registers.
HANDHELD_OUT_OF_LINE bool pipeline_frames(channel_state* v, const int8_t* data,
                                          const uint8_t* wave, mix_chunk& sums, uint32_t f,
                                          uint32_t last, bool sends) {
  switch (v->flags) {
    case 0:
      return directive_frames<0>(v, data, wave, sums, f, last, sends);
    case directive_filter:
      return directive_frames<directive_filter>(v, data, wave, sums, f, last, sends);
    case directive_smooth:
      return directive_frames<directive_smooth>(v, data, wave, sums, f, last, sends);
    case directive_filter | directive_sweep:
      return directive_frames<directive_filter | directive_sweep>(v, data, wave, sums, f, last,
                                                                  sends);
    case directive_filter | directive_wave:
      return directive_frames<directive_filter | directive_wave>(v, data, wave, sums, f, last,
                                                                 sends);
    default:
      return rule_frames(v, data, wave, sums, f, last, sends);
  }
}

// frames (at least 1) frames of one song voice with data added into sums:
// plain runs where they fit, every other frame through song_frame. When
// fresh, sums hold nothing yet: a voice that plays sets them up, its first
// plain run storing its values and the frames after it cleared, and returns
// true; a voice that does not play leaves them alone and returns false.
WIDE_LANES_INLINE bool render_song_voice(channel_state* v, const address_space& space,
                                         mix_chunk& sums, uint32_t frames, const uint8_t* wave,
                                         bool sends, bool fresh) {
  const uint32_t flags = v->flags;
  const int8_t* const data = voice_data(v, space);
  if (data == nullptr) return false;
  uint32_t f = 0;
  if (flags != 0 || v->stretch_step != 0) {
    // Every frame through the whole pipeline.
    if (fresh) clear(sums, 0, frames);
    pipeline_frames(v, data, wave, sums, 0, frames, sends);
    return true;
  }
  if (fresh) {
    if (v->step >= 0 && v->ramp <= 0) f = plain_frames<true>(v, data, sums, 0, frames, sends);
    clear(sums, f, frames);
  }
  while (f < frames) {
    if (v->step >= 0) {
      const uint32_t run = v->ramp <= 0 ? plain_frames<false>(v, data, sums, f, frames, sends)
                                        : ramp_frames(v, data, sums, f, frames, sends);
      f += run;
      if (run != 0) continue;
    }
    if (!pipeline_frames(v, data, wave, sums, f, f + 1, sends)) return true;
    ++f;
  }
  return true;
}

// frames frames of the preview record into sums (already 0).
void render_preview_voice(channel_state* v, const address_space& space, const uint8_t* wave,
                          mix_chunk& sums, uint32_t frames) {
  const uint32_t flags = v->flags;
  if (frames == 0) return;
  if (flags != 0) v->dist_acc = 0;
  if (v->data == 0) return;
  voice_bounds b;
  if (!voice_bounds_of(v, space, b)) return;
  for (uint32_t f = 0; f < frames; ++f) {
    if (flags != 0) v->dist_acc = 0;
    const int32_t s0 = v->step;
    uint32_t pos;
    if (!advance(v, b, pos)) {
      v->data = 0;
      return;
    }
    const int32_t value =
        mul32(mul32(voice_value(v, wave, tap_value(b, pos), s0), v->volume), 64);
    const int32_t level = v->echo_send;
    sums.left[f] = value;
    sums.right[f] = value;
    sums.send[f] = level != 0 ? send_term(value, value, level) : 0;
  }
}

// cursor_moves_alone(v, frames): whether a voice's second cursor moves
// alone for frames frames: a step above 0 that keeps it below the data's
// end in every frame (so it neither wraps nor stops the voice), on a voice
// that loops or keeps below its end in every frame as well (the one place
// where the rule asks whether a cursor runs: an unlooped voice at its end
// keeps its data while one does). Then the cursor's frames are
// stretch_pos + stretch_step, each, and nothing else depends on it: the
// voice's frames are those of a voice without it, and the cursor ends
// frames steps on. In C (plain_chunk below is its one user, by hand):
//
//   if (stretch_step <= 0 ||
//       stretch_pos + uint64_t{stretch_step} x frames >= uint64_t{end} << 16)
//     return false;
//   if (loops(end, loop_len)) return true;
//   return step >= 0 && pos + uint64_t{step} x frames < uint64_t{end} << 16;

#if defined(ARM_MOD_FLAT) && defined(__arm__)
// The handheld's usual voice of a chunk, by hand: what render_song_voice
// does, through plain_frames, for a voice with flags 0 (the caller tests
// them), no second cursor or one that moves alone, step 0 or above and
// ramp 0 or below, when
// plain_frames plays the whole chunk as one run: one plain run of every
// frame, stored when fresh and else added, which leaves pos, last_out and
// meter as plain_frames does. Three kinds of run, each in the frames of
// plain_run that it specialises: positions below the last byte without a
// send (plain_run<false, false, Store>, the frames of plain_store_run and
// plain_add_run), the same with a send (plain_run<true, false, Store>), and
// a looping voice without a send that reaches its last byte within the
// chunk (plain_run<false, true, Store>). In C:
//
//   if (v->stretch_step != 0 && !cursor_moves_alone(v, frames)) return false;
//   if (v->step < 0 || v->ramp > 0) return false;
//   if (v->end == 0 || step >= 1 << 27) return false;
//   level = sends ? v->echo_send : 0;
//   to_left = volume x vol_left; to_right = volume x vol_right;
//   if (!(pos + step x frames carries ||
//         pos + step x frames >= (v->end - 1) << 16)) {
//     value = level != 0 ? plain_run<true, false, fresh>(...)
//                        : plain_run<false, false, fresh>(...);
//   } else if (level == 0 && loops(v->end, v->loop_len) &&
//              step <= v->loop_len << 16 && pos < v->end << 16) {
//     value = plain_run<false, true, fresh>(...);
//   } else {
//     return false;
//   }
//   v->stretch_pos += v->stretch_step x frames;
//   v->pos = pos; v->last_out = value x volume;
//   v->meter = meter_of(sums.left[frames - 1]); return true;
//
// which are plain_frames' tests for a run of the whole chunk from frame 0.
// A step below 2^27 keeps step x frames (frames at most 16) within 32 bits,
// so the 32-bit sum and its carry are plain_frames' 64-bit test; a larger
// step goes the general way. False, with nothing done, for any other voice:
// render_song_voice takes it. The compiler's version spilled the record,
// the sums and the volume around the loop and paid a frame of its own;
// here the record stays in r0 (on the stack while r0 holds the send level
// or the wrap's bound) and the run's values in the other thirteen.
//
// The wrapping frames test each position against (end - 1) << 16, the
// first position of the last byte, with a call, rarely made, to a fix-up
// (7 below) that takes the frame's two taps by the rule: the position back
// by one loop length when it reached end << 16 (once: the step is at most
// one loop length), and at the last byte the second tap from loop_start.
// It returns past the frame's own loads. lr, the frame's value, is free
// until the frame computes it.
//
// A voice taken, it goes on to the records after it as the record loop of
// mix_song_voices would: a silent record has its frame clear (dist_acc 0
// when it has flags), a plain voice that the tests take is added to the
// sums, and the first record that is neither (directives, or a voice the
// tests decline) ends the walk. It returns the record the caller goes on
// from (one past the last when the walk reached the end), or null, with
// nothing done, when it declines the first. Each voice after the first
// costs neither the record loop's test and call nor the saves and restores
// of a call (about 40 cycles a voice a chunk). In C:
//
//   for (taken = false;; ++v) {
//     if (!plain voice of the chunk above) return taken ? v : nullptr;
//     taken = true; fresh = false;
//     do {
//       if (--left < 0) return v + 1;
//       ++v;
//       if (v->data == 0 && v->flags != 0) v->dist_acc = 0;
//     } while (v->data == 0);
//     if (v->flags != 0) return v;
//   }
//
// mode, the walk's word: 1 sends on, 2 fresh, 4 the first record; bits 8
// on the records after this one.
// The record's fields it reads and writes are named in hand_offsets.h.
// The frame of plain_run<true, false, false> (24 instructions): the pan
// products, the left and right sums added to, and the send term
// ((left + right) >> 6) x level >> 5 added to the send sum; level in rec.
// t2 is left with the frame's left sum.
#define PLAIN_ADD_SEND_FRAME                              \
  PLAIN_FRAME_PRODUCTS                                    \
  "mov   %[t1], %[t1], asr #16\n"                         \
  "add   %[v], %[t1], %[t4], asr #16\n"                   \
  "mul   %[t1], %[left_gain], %[v]\n"                     \
  "mul   %[t3], %[right_gain], %[v]\n"                    \
  "ldr   %[t2], [%[sum]]\n"                               \
  "ldr   %[t4], [%[sum], %[right]]\n"                     \
  "add   %[t2], %[t2], %[t1]\n"                           \
  "add   %[t1], %[t1], %[t3]\n"                           \
  "add   %[t4], %[t4], %[t3]\n"                           \
  "str   %[t4], [%[sum], %[right]]\n"                     \
  "ldr   %[t4], [%[sum], %[send]]\n"                      \
  "mov   %[t1], %[t1], asr #6\n"                          \
  "mul   %[t3], %[t1], %[rec]\n"                          \
  "str   %[t2], [%[sum]], #4\n"                           \
  "add   %[t4], %[t4], %[t3], asr #5\n"                   \
  "str   %[t4], [%[sum], %[send_after]]\n"
// The frame of plain_run<true, false, true> (19 instructions): the sums
// and the send term stored.
#define PLAIN_STORE_SEND_FRAME                            \
  PLAIN_FRAME_PRODUCTS                                    \
  "mov   %[t1], %[t1], asr #16\n"                         \
  "add   %[v], %[t1], %[t4], asr #16\n"                   \
  "mul   %[t2], %[left_gain], %[v]\n"                     \
  "mul   %[t3], %[right_gain], %[v]\n"                    \
  "add   %[t1], %[t2], %[t3]\n"                           \
  "mov   %[t1], %[t1], asr #6\n"                          \
  "mul   %[t4], %[t1], %[rec]\n"                          \
  "str   %[t3], [%[sum], %[right]]\n"                     \
  "mov   %[t4], %[t4], asr #5\n"                          \
  "str   %[t4], [%[sum], %[send]]\n"                      \
  "str   %[t2], [%[sum]], #4\n"
// The wrapping frame's taps (10 instructions with the two tap products, as
// PLAIN_FRAME_PRODUCTS leaves them): the position tested against the last
// byte's, (end - 1) << 16 in rec, and the fix-up at 7 called when it is
// there or beyond.
// The fix-up returns past the frame's tap loads (PLAIN_TAP_LOADS), which
// it has done itself: the assembler checks their size in every frame.
#define WRAP_TAP_LOADS_BYTES 12
#define PLAIN_WRAP_PRODUCTS                               \
  "add   %[p], %[p], %[step]\n"                           \
  "cmp   %[p], %[rec]\n"                                  \
  "blhs  7f\n"                                            \
  "3:\n"                                                  \
  PLAIN_TAP_LOADS                                         \
  "4:\n"                                                  \
  ".if 4b - 3b != " HAND_TEXT(WRAP_TAP_LOADS_BYTES) "\n"  \
  ".error \"plain_chunk: the wrap fix-up returns past " HAND_TEXT(WRAP_TAP_LOADS_BYTES) " bytes of tap loads\"\n" \
  ".endif\n"                                              \
  PLAIN_TAP_WEIGHTS
// The frames of plain_run<false, true, false> and <false, true, true>
// (18 instructions each; the stored one sets the send sum to 0).
#define PLAIN_ADD_WRAP_FRAME PLAIN_WRAP_PRODUCTS PLAIN_ADD_SUMS
#define PLAIN_STORE_WRAP_FRAME \
  PLAIN_WRAP_PRODUCTS PLAIN_STORE_SUMS("mov   %[t4], #0\n" "str   %[t4], [%[sum], %[send]]\n")
HANDHELD_OUT_OF_LINE channel_state* plain_chunk(channel_state* v, mix_chunk& sums,
                                                uint32_t frames, uint32_t mode) {
  register channel_state* rec asm("r0") = v;
  register int32_t* sum asm("r1") = sums.left;
  register int32_t* sums_end asm("r2") = reinterpret_cast<int32_t*>(frames);
  register uint32_t mask asm("r3") = mode;
  register int32_t t1 asm("r4");
  register int32_t t2 asm("r5");
  register uint32_t step asm("r6");
  register uint32_t p asm("r7");
  register int32_t t3 asm("r8");
  register int32_t to_left asm("r9");
  register int32_t to_right asm("r10");
  register const int8_t* data asm("r11");
  register int32_t t4 asm("r12");
  register int32_t value asm("lr");
  // PLAIN_CHUNK_VALUES: the run's values (mask 0xffff; t1 the frame of the
  // sixteen written out at which a run of frames frames, 1 to 16, enters:
  // 16 - frames). t2 and t4 are kept; the flags say ne when fresh.
#define PLAIN_CHUNK_VALUES                              \
  "ldrsb %[t3], [%[rec], " AT(CHANNEL_VOLUME) "]\n"     \
  "ldrh  %[t1], [%[rec], " AT(CHANNEL_VOL_LEFT) "]\n"   \
  "ldrh  %[v], [%[rec], " AT(CHANNEL_VOL_RIGHT) "]\n"   \
  "ldr   %[data], [%[rec], " AT(CHANNEL_DATA) "]\n"     \
  "mul   %[left_gain], %[t1], %[t3]\n"                  \
  "mul   %[right_gain], %[v], %[t3]\n"                  \
  "tst   %[mask], #2\n"                                 \
  "mvn   %[mask], #0\n"                                 \
  "mov   %[mask], %[mask], lsr #16\n"                   \
  "rsb   %[t1], %[end], #16\n"
  // PLAIN_CHUNK_FIELDS: the fields a run leaves, from the last frame's
  // value (v) and left sum (t2): pos, last_out = value x volume, meter =
  // |left sum >> 14|; then the walk to the records after it (12). The
  // usual way (the added run without a send) has it right after its frames
  // and the walk right after it, so that it needs no branch to either;
  // every other run comes to it at 6.
#define PLAIN_CHUNK_FIELDS                                      \
  "ldrsb %[t3], [%[rec], " AT(CHANNEL_VOLUME) "]\n"            \
  "str   %[p], [%[rec], " AT(CHANNEL_POS) "]\n"                \
  "movs  %[t2], %[t2], asr #14\n"                              \
  "mul   %[t1], %[v], %[t3]\n"                                 \
  "rsbmi %[t2], %[t2], #0\n"                                   \
  "strh  %[t2], [%[rec], " AT(CHANNEL_METER) "]\n"             \
  "str   %[t1], [%[rec], " AT(CHANNEL_LAST_OUT) "]\n"
  // The tests of a voice, written once for a voice with a second cursor
  // and one without. PLAIN_CHUNK_TESTS: a step of 2^27 or more (or below
  // 0) and a crossfade decline (to 8); a send goes to send_way; pos, end -
  // 1 (t2) and the level (t4) loaded. PLAIN_RUN_TESTS: end 0 declines; a
  // chunk whose positions reach the last byte goes to last_byte.
  // PLAIN_WRAP_TESTS: a voice that reaches its last byte loops, its step at
  // most one loop length, pos below end; else it declines.
#define PLAIN_CHUNK_TESTS(send_way)                             \
  "cmp   %[step], #0x8000000\n" /* unsigned: below 0 is above */ \
  "bhs   8f\n"                                                  \
  "cmp   %[t2], #0\n"                                           \
  "bgt   8f\n"                                                  \
  "tst   %[mask], #1\n"                                         \
  "ldrne %[t4], [%[rec], " AT(CHANNEL_ECHO_SEND) "]\n"          \
  "ldrh  %[t2], [%[rec], " AT(CHANNEL_END) "]\n"                \
  "cmpne %[t4], #0\n"                                           \
  "ldr   %[p], [%[rec], " AT(CHANNEL_POS) "]\n"                 \
  "bne   " send_way "\n"
#define PLAIN_RUN_TESTS(last_byte)                              \
  "subs  %[t2], %[t2], #1\n" /* carry clear: end 0 */           \
  "bcc   8f\n"                                                  \
  "mul   %[t1], %[step], %[end]\n"                              \
  "adds  %[t1], %[t1], %[p]\n"                                  \
  "bcs   " last_byte "\n"                                       \
  "cmp   %[t1], %[t2], lsl #16\n"                               \
  "bhs   " last_byte "\n"
#define PLAIN_WRAP_TESTS                                        \
  "ldrh  %[t1], [%[rec], " AT(CHANNEL_LOOP_LEN) "]\n"           \
  "add   %[t3], %[t2], #1\n" /* end */                          \
  "cmp   %[t1], #2\n"                                           \
  "bls   8f\n"                                                  \
  "cmp   %[t1], %[t3]\n"                                        \
  "bhi   8f\n"                                                  \
  "cmp   %[step], %[t1], lsl #16\n"                             \
  "bhi   8f\n"                                                  \
  "cmp   %[p], %[t3], lsl #16\n"                                \
  "bhs   8f\n"
  __asm__ volatile(
      // The walk's word (mask) waits on the stack, under the record that
      // the wrapping and sending runs keep there.
      "str   %[mask], [sp, #-4]!\n"
      // The tests (end, frames in sums_end, mode in mask): a voice with a
      // send goes to 40, one that reaches its last byte to 20; t2 end - 1.
      // A voice with a second cursor goes to 50, where the same tests
      // follow the cursor's own.
      "70:\n"
      "ldr   %[t1], [%[rec], " AT(CHANNEL_STRETCH_STEP) "]\n"
      "ldr   %[step], [%[rec], " AT(CHANNEL_STEP) "]\n"
      "ldr   %[t2], [%[rec], " AT(CHANNEL_RAMP) "]\n"
      "cmp   %[t1], #0\n"
      "bne   50f\n"
      PLAIN_CHUNK_TESTS("40f")
      PLAIN_RUN_TESTS("20f")
      "60:\n"
      PLAIN_CHUNK_VALUES
      "bne   5f\n"
      // Added to the sums (a frame's 16 instructions are 64 bytes; pc
      // reads 8 bytes ahead, past the nop).
      ENTERED_SIXTEEN("plain_chunk_added", "add   pc, pc, %[t1], lsl #6\n", 64, PLAIN_ADD_FRAME)
      PLAIN_CHUNK_FIELDS
      // A voice taken (rec its record, sum past its frames): the records
      // after it, while they are silent or plain voices that the tests
      // take. The word's count of the records left goes down by one a
      // record; the voices after the first are added to the sums.
      "12:\n"
      "ldr   %[t1], [sp]\n"
      "sub   %[sum], %[sum], %[end], lsl #2\n"
      "bic   %[t1], %[t1], #6\n"   // neither fresh nor the first any more
      "71:\n"
      "subs  %[t1], %[t1], #256\n" /* borrow: none left */
      "bcc   78f\n"
      "add   %[rec], %[rec], " AT(CHANNEL_BYTES) "\n"
      "ldr   %[t2], [%[rec], " AT(CHANNEL_DATA) "]\n"
      "ldr   %[t3], [%[rec], " AT(CHANNEL_FLAGS) "]\n"
      "cmp   %[t2], #0\n"
      "beq   72f\n"
      "cmp   %[t3], #0\n"
      "bne   79f\n"                 // directives: the general way from here
      "str   %[t1], [sp]\n"
      "mov   %[mask], %[t1]\n"
      "b     70b\n"
      // With a send (t4 the level), positions below the last byte: the
      // level in rec (24 instructions a frame added, 96 bytes; 19 stored,
      // 76 bytes).
      "40:\n"
      PLAIN_RUN_TESTS("8f")
      "61:\n"
      PLAIN_CHUNK_VALUES
      "str   %[rec], [sp, #-4]!\n"
      "mov   %[rec], %[t4]\n"
      "bne   45f\n"
      "add   %[t1], %[t1], %[t1], lsl #1\n"
      ENTERED_SIXTEEN("plain_chunk_added_send", "add   pc, pc, %[t1], lsl #5\n", 96, PLAIN_ADD_SEND_FRAME)
      "b     11f\n"
      "45:\n"
      "add   %[t4], %[t1], %[t1], lsl #1\n"
      "add   %[t1], %[t4], %[t1], lsl #4\n"
      ENTERED_SIXTEEN("plain_chunk_stored_send", "add   pc, pc, %[t1], lsl #2\n", 76, PLAIN_STORE_SEND_FRAME)
      "b     11f\n"
      // The chunk reaches the last byte, no send: a looping voice whose
      // step is at most one loop length and pos below end wraps (18
      // instructions a frame, 72 bytes, added or stored), the last byte's
      // position in rec.
      "20:\n"
      PLAIN_WRAP_TESTS
      "62:\n"
      PLAIN_CHUNK_VALUES
      "str   %[rec], [sp, #-4]!\n"
      "mov   %[rec], %[t2], lsl #16\n"
      "add   %[t1], %[t1], %[t1], lsl #3\n"
      "bne   35f\n"
      ENTERED_SIXTEEN("plain_chunk_added_wrap", "add   pc, pc, %[t1], lsl #3\n", 72, PLAIN_ADD_WRAP_FRAME)
      "b     11f\n"
      "35:\n"
      ENTERED_SIXTEEN("plain_chunk_stored_wrap", "add   pc, pc, %[t1], lsl #3\n", 72, PLAIN_STORE_WRAP_FRAME)
      "b     11f\n"
      // Stored, the sends set to 0 (zero in rec, which waits on the stack;
      // a frame of 15 instructions, 60 bytes).
      "5:\n"
      "str   %[rec], [sp, #-4]!\n"
      "mov   %[rec], #0\n"
      "rsb   %[t1], %[t1], %[t1], lsl #4\n"
      ENTERED_SIXTEEN("plain_chunk_stored", "add   pc, pc, %[t1], lsl #2\n", 60, PLAIN_STORE_FRAME("%[rec]"))
      "11:\n"
      "ldr   %[rec], [sp], #4\n"
      // The fields: t2 holds the last frame's left sum.
      "6:\n"
      PLAIN_CHUNK_FIELDS
      "b     12b\n"
      // The wrapping frame's fix-up, at or past the last byte: the
      // position back by one loop length from end << 16 on, then the taps
      // (t2, t3) at it, the second from loop_start at the last byte.
      // Returns past the frame's add and two loads.
      "7:\n"
      "plain_chunk_wrap_fixup.frames:\n"
      "ldr   %[t1], [sp]\n"            // the record
      "ldrh  %[t2], [%[t1], " AT(CHANNEL_END) "]\n"
      "ldrh  %[t3], [%[t1], " AT(CHANNEL_LOOP_LEN) "]\n"
      "ldrh  %[t4], [%[t1], " AT(CHANNEL_LOOP_START) "]\n"
      "cmp   %[p], %[t2], lsl #16\n"
      "subhs %[p], %[p], %[t3], lsl #16\n"
      "add   %[t1], %[data], %[p], lsr #16\n"
      "ldrsb %[t2], [%[t1]]\n"
      "cmp   %[p], %[rec]\n"
      "ldrlosb %[t3], [%[t1], #1]\n"
      "ldrhssb %[t3], [%[data], %[t4]]\n"
      "add   pc, %[v], " AT(WRAP_TAP_LOADS_BYTES) "\n"
      "plain_chunk_wrap_fixup.frames_end:\n"
      // A second cursor (t1 its step): taken when it moves alone
      // (cursor_moves_alone), a step above 0 that keeps it below end << 16
      // in every frame of the chunk, which stretch_pos + step x frames (in
      // 64 bits) shows; the voice's own tests, which come next as above,
      // keep it from every end it would stop at. The cursor's new position
      // waits in left_gain and is stored once the voice is taken.
      "50:\n"
      "blt   8f\n"
      "ldr   %[t3], [%[rec], " AT(CHANNEL_STRETCH_POS) "]\n"
      "ldrh  %[t4], [%[rec], " AT(CHANNEL_END) "]\n"
      "umull %[left_gain], %[v], %[t1], %[end]\n"
      "adds  %[left_gain], %[left_gain], %[t3]\n"
      "adc   %[v], %[v], #0\n"
      "cmp   %[v], #0\n"
      "bne   8f\n"
      "cmp   %[left_gain], %[t4], lsl #16\n"
      "bhs   8f\n"
      PLAIN_CHUNK_TESTS("52f")
      PLAIN_RUN_TESTS("53f")
      "str   %[left_gain], [%[rec], " AT(CHANNEL_STRETCH_POS) "]\n"
      "b     60b\n"
      "52:\n"
      PLAIN_RUN_TESTS("8f")
      "str   %[left_gain], [%[rec], " AT(CHANNEL_STRETCH_POS) "]\n"
      "b     61b\n"
      "53:\n"
      PLAIN_WRAP_TESTS
      "str   %[left_gain], [%[rec], " AT(CHANNEL_STRETCH_POS) "]\n"
      "b     62b\n"
      // A silent record in the walk: the frame clear of its directive
      // stages.
      "72:\n"
      "cmp   %[t3], #0\n"
      "strne %[t2], [%[rec], " AT(CHANNEL_DIST_ACC) "]\n"
      "b     71b\n"
      "78:\n"
      "add   %[rec], %[rec], " AT(CHANNEL_BYTES) "\n"
      "b     79f\n"
      // Declined: the general way from this record, or null when it is the
      // first.
      "8:\n"
      "ldr   %[t1], [sp]\n"
      "tst   %[t1], #4\n"
      "movne %[rec], #0\n"
      "79:\n"
      "add   sp, sp, #4\n"
      : [rec] "+r"(rec), [sum] "+r"(sum), [end] "+r"(sums_end), [mask] "+r"(mask),
        [t1] "=r"(t1), [t2] "=r"(t2), [step] "=r"(step), [p] "=r"(p), [t3] "=r"(t3),
        [left_gain] "=r"(to_left), [right_gain] "=r"(to_right), [data] "=r"(data),
        [t4] "=r"(t4), [v] "=r"(value)
      : [right] "I"(sizeof(mix_chunk::left)),
        [send] "I"(sizeof(mix_chunk::left) + sizeof(mix_chunk::right)),
        [send_after] "I"(sizeof(mix_chunk::left) + sizeof(mix_chunk::right) - sizeof(int32_t))
      : "cc", "memory");
  return rec;
}
#undef PLAIN_FRAME_PRODUCTS
#undef PLAIN_TAP_PRODUCTS
#undef PLAIN_TAP_LOADS
#undef PLAIN_TAP_WEIGHTS
#undef WRAP_TAP_LOADS_BYTES
#undef ENTERED_SIXTEEN
#undef PLAIN_ADD_FRAME
#undef PLAIN_ADD_SUMS
#undef PLAIN_STORE_FRAME
#undef PLAIN_STORE_SUMS
#undef PLAIN_ADD_SEND_FRAME
#undef PLAIN_STORE_SEND_FRAME
#undef PLAIN_WRAP_PRODUCTS
#undef PLAIN_ADD_WRAP_FRAME
#undef PLAIN_STORE_WRAP_FRAME
#undef SIXTEEN
#undef PLAIN_CHUNK_VALUES
#undef PLAIN_CHUNK_FIELDS
#undef PLAIN_CHUNK_TESTS
#undef PLAIN_RUN_TESTS
#undef PLAIN_WRAP_TESTS
#endif

}  // namespace

// The sums are cleared only when no record plays a plain run from the
// chunk's first frame: such a record stores its values (see
// render_song_voice), which is the same as adding them to zeros.
WIDE_LANES void mix_song_voices(call_context& call, mix_chunk& sums, uint32_t frames) {
  channel_state* const records = call.channels;
  if (frames == 0) return;
  bool fresh = true;
  if (records != nullptr) {
    const bool sends = call.echo_ring != nullptr;
    const uint8_t* const wave = call.wave_table;
    channel_state* const end = records + call.num_channels;
    for (channel_state* v = records; v != end; ++v) {
      if (v->data == 0) {
        if (v->flags != 0) v->dist_acc = 0;  // the frame clear of a silent record
        continue;
      }
#if defined(ARM_MOD_FLAT) && defined(__arm__)
      // plain_chunk takes this voice and the plain or silent records after
      // it that it can; the loop goes on from the first it leaves.
      if (v->flags == 0) {
        const uint32_t after = static_cast<uint32_t>(end - v - 1);
        channel_state* const next =
            plain_chunk(v, sums, frames, (sends ? 1u : 0u) | (fresh ? 2u : 0u) | 4u | after << 8);
        if (next != nullptr) {
          fresh = false;
          v = next - 1;
          continue;
        }
      }
#endif
      if (render_song_voice(v, call.space, sums, frames, wave, sends, fresh)) fresh = false;
    }
  }
  if (fresh) clear(sums, 0, frames);
}

void mix_preview_voice(call_context& call, channel_state* record, mix_chunk& sums,
                       uint32_t frames) {
  clear(sums, 0, frames);
  render_preview_voice(record, call.space, call.wave_table, sums, frames);
}

void render_song_frames(call_context& call, int16_t* out, uint32_t frames) {
  mix_chunk sums;
  while (frames != 0) {
    const uint32_t run = frames < mix_chunk_frames ? frames : mix_chunk_frames;
    mix_song_voices(call, sums, run);
    output_frames(call, sums, out, run);
    out += 2 * run;
    frames -= run;
  }
}

void play_preview(call_context& call, int16_t* out, uint32_t frames) {
  channel_state* const record = reinterpret_cast<channel_state*>(
      resolve(call.space, call.state->preview, sizeof(channel_state), 4));
  if (record == nullptr) return;
  convert_channel(record);
  mix_chunk sums;
  while (frames != 0) {
    const uint32_t run = frames < mix_chunk_frames ? frames : mix_chunk_frames;
    mix_preview_voice(call, record, sums, run);
    output_frames(call, sums, out, run);
    out += 2 * run;
    frames -= run;
  }
  convert_channel(record);
}
