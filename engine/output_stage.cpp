#include "output_stage.h"

#include <stddef.h>

#include "arith.h"
#include "hand_offsets.h"
#include "mix_terms.h"
#include "wide_lanes.h"
#if !defined(ARM_MOD_FLAT)
#include "gain_lanes.h"
#include "output_lanes.h"
#endif

namespace {

// clamp_sample(v >> shift) for values that seldom need the clamp: one test
// keeps the usual way short, |v >> shift| below 32512 (v ^ (v >> 31) is
// |v| - 1 for a negative v; the bound 32512 << shift takes one instruction
// to compare with on the handheld), and every other value goes through the
// clamp itself.
inline int32_t clamp_seldom(int32_t v, uint32_t shift) {
  if (__builtin_expect(static_cast<uint32_t>(v ^ (v >> 31)) < (0x7f00u << shift), 1)) {
    return v >> shift;
  }
  return clamp_sample(v >> shift);
}

// output_value, its clamp seldom needed; the gain is the multiplier's
// early-ending operand.
inline int16_t output_seldom(int32_t master_volume, int32_t v) {
  return static_cast<int16_t>(clamp_seldom(mul_narrow(v, master_volume), 8));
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
  int32_t r = p - echo_tap_lag;
  if (r < 0) r += len;
  right = add32(right, 2 * static_cast<int32_t>(ring[r >> 1]));
  int32_t next = add32(p, 1);
  if (next >= len) next -= len;
  return next;
}

// Frame f at position p, the whole rule: the send, the feedback and the taps
// with every wrap, and the gain. Returns the advanced position.
__attribute__((noinline)) int32_t echo_frame(int16_t* ring, int32_t len, int32_t p,
                                             int32_t feedback, int32_t mv, const mix_chunk& sums,
                                             uint32_t f, int16_t* out) {
  int32_t q = p - echo_send_lag;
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
  return p;
}

// pairs pairs of frames clear of every wrap, from frame f of sums and out,
// each pair around one cell: the even frame at position 2c sends into cell
// c - 17 and feeds cell c from cells c and c + 1; it and the odd frame
// 2c + 1 after it tap cell c on the left and cell c - 16 on the right. From
// an odd position (OddFirst) a pair is the odd frame 2c - 1, which taps what
// the frame before it tapped (cells c - 1 and c - 17, read before the even
// frame's send changes the latter), and then the even frame 2c. cell is the
// first pair's cell c. Out of line on the handheld, like echo_frame and
// echo_frames: each loop has the handheld's registers to itself. The desktop
// takes whole blocks of pairs from an even position in lanes
// (output_lanes.h) before this loop.
#if defined(ARM_MOD_FLAT) && defined(__arm__)
void odd_unity_pairs(int16_t* cell, uint32_t pairs, int32_t feedback, const mix_chunk& sums,
                     uint32_t f, int16_t* out);
#endif

template <bool OddFirst>
HANDHELD_OUT_OF_LINE void echo_pairs(int16_t* cell, uint32_t pairs, int32_t feedback, int32_t mv,
                                     const mix_chunk& sums, uint32_t f, int16_t* out) {
#if defined(ARM_MOD_FLAT) && defined(__arm__)
  if (OddFirst && mv == 256) {
    odd_unity_pairs(cell, pairs, feedback, sums, f, out);
    return;
  }
#endif
#if !defined(ARM_MOD_FLAT)
  if (!OddFirst) {
    const uint32_t blocks = pairs / echo_block_pairs;
    echo_pair_blocks(cell, sums, f, out + 2 * f, blocks, feedback, mv);
    const uint32_t in_blocks = blocks * echo_block_pairs;
    cell += in_blocks;
    f += 2 * in_blocks;
    pairs -= in_blocks;
  }
#endif
  int16_t* const last = cell + pairs;
  int16_t* o = out + 2 * f;
  int32_t left_tap = OddFirst ? 2 * static_cast<int32_t>(cell[-1]) : 0;
  int32_t right_tap = OddFirst ? 2 * static_cast<int32_t>(cell[-echo_send_cells]) : 0;
  const uint32_t even = OddFirst ? 1 : 0;  // the even frame within a pair
  for (; cell != last; ++cell, f += 2, o += 4) {
    if (OddFirst) {
      o[0] = output_seldom(mv, add32(sums.left[f] >> 4, left_tap));
      o[1] = output_seldom(mv, add32(sums.right[f] >> 4, right_tap));
    }
    int16_t* const sent = cell - echo_send_cells;
    *sent = static_cast<int16_t>(clamp_seldom(add32(*sent, sums.send[f + even]), 0));
    const int32_t fed =
        clamp_seldom(mul_narrow(static_cast<int32_t>(cell[0]) + cell[1], feedback), 8);
    *cell = static_cast<int16_t>(fed);
    left_tap = 2 * fed;
    right_tap = 2 * static_cast<int32_t>(cell[-echo_tap_cells]);
    o[2 * even] = output_seldom(mv, add32(sums.left[f + even] >> 4, left_tap));
    o[2 * even + 1] = output_seldom(mv, add32(sums.right[f + even] >> 4, right_tap));
    if (!OddFirst) {
      o[2] = output_seldom(mv, add32(sums.left[f + 1] >> 4, left_tap));
      o[3] = output_seldom(mv, add32(sums.right[f + 1] >> 4, right_tap));
    }
  }
}

#if defined(ARM_MOD_FLAT) && defined(__arm__)
// The hand-written loops' usual-way test (clamp_seldom's, with shift 0):
// MAGNITUDE_BELOW(t, v, cmp) leaves lo in the flags when |v| is below 32512,
// t overwritten (v ^ (v >> 31) is |v| - 1 for a negative v). cmp is "cmp"
// for the first test of a chain and "cmplo" for each later one, which
// compares only while those before it passed.
#define MAGNITUDE_BELOW(t, v, cmp)                                        \
  "eor    " t ", " v ", " v ", asr #31\n"                                  \
  cmp "  " t ", #32512\n"

// The loop above from an even position, written by hand for the handheld:
// the compiler loads each sum alone and tests each value on its own branch,
// 56 instructions a pair; here 47. The same rule, line by line:
//   - the left and right sums of the pair's two frames come as two
//     load-multiples (left[f], left[f + 1] and right[f], right[f + 1]),
//     each pointer advanced by its load;
//   - sent = cell[-17] + send[f] and the product (cell[0] + cell[1]) x
//     feedback are tested together, |sent| below 32512 and |product| below
//     32512 << 8 (the tests of clamp_seldom, the second compare only when
//     the first passed), with one branch, rarely taken, to clamp_sample of
//     both (the identity on a value that passed);
//   - cell[-17] = sent, cell[0] = fed = product >> 8, left_tap = 2 x fed,
//     right_tap = 2 x cell[-16];
//   - the four outputs (sum >> 4) + tap, each times master_volume (as Rs,
//     as mul_narrow puts it), tested together in the same way, shifted right
//     by 8 and stored: o[0] left f, o[1] right f, o[2] left f + 1, o[3]
//     right f + 1.
// The offsets of right and send within mix_chunk are named in
// hand_offsets.h. ImageMatchesEngine compares it with the desktop's loop
// after every call.
static_assert(echo_send_cells * 2 == 34 && echo_tap_cells * 2 == 32,
              "the handheld's pair loop reaches the send and the right tap at #-34");

// With master_volume 256, the host's unity gain, each output is
// clamp_sample((v x 256) >> 8), which is v itself whenever |v| is below
// 32512 (v ^ (v >> 31) below 0x7f00: v x 256 then keeps every bit and the
// clamp does nothing). That loop (11 below) tests the four values so, in one
// chain as above, and stores them as they are; a pair with any value outside
// goes to the whole rule for all four (the multiply, the shift and the
// clamp). The four multiplies, which take three cycles each with 256 as Rs,
// and the four shifts are gone: 16 cycles a pair.
template <>
__attribute__((naked, noinline)) void echo_pairs<false>(int16_t*, uint32_t, int32_t, int32_t,
                                                       const mix_chunk&, uint32_t, int16_t*) {
  // r0 cell, r1 pairs then the last cell, r2 feedback, r3 master_volume;
  // sums, f and out on the stack. r4 the left sums at f, r5 the right sums
  // at f, r6 out at frame f.
  // ECHO_PAIR_SENT_FED(clamp, back): the send and the feedback of a pair
  // and its four sums with their taps (r9 left f, r10 left f + 1, r11 right
  // f, r12 right f + 1), the send and fed values clamped at clamp, which
  // branches back to back.
#define ECHO_PAIR_SENT_FED(clamp, back)                                   \
  "ldr    r8, [r4, " AT(CHUNK_SEND) "]\n" /* send[f] */                    \
  "ldrsh  r7, [r0, #-34]\n"       /* cell[-17] */                         \
  "ldmia  r4!, {r9, r10}\n"       /* left[f], left[f + 1] */              \
  "add    r7, r7, r8\n"           /* sent */                              \
  "ldrsh  r8, [r0]\n"                                                     \
  "ldrsh  lr, [r0, #2]\n"                                                 \
  "ldmia  r5!, {r11, r12}\n"      /* right[f], right[f + 1] */            \
  "add    r8, r8, lr\n"           /* cell[0] + cell[1] */                 \
  "mul    lr, r8, r2\n"           /* x feedback */                        \
  MAGNITUDE_BELOW("r8", "r7", "cmp")      /* sent */                      \
  "eor    r8, lr, lr, asr #31\n"                                          \
  "cmplo  r8, #0x7f0000\n"                                                \
  "mov    lr, lr, asr #8\n"       /* fed */                               \
  "bhs    " clamp "\n"                                                    \
  back ":\n"                                                              \
  "strh   r7, [r0, #-34]\n"       /* cell[-17] = sent */                  \
  "strh   lr, [r0], #2\n"         /* cell[0] = fed, on to the next cell */ \
  "ldrsh  r7, [r0, #-34]\n"       /* the old cell[-16] */                 \
  "mov    lr, lr, lsl #1\n"       /* left_tap */                          \
  "add    r9, lr, r9, asr #4\n"                                           \
  "add    r10, lr, r10, asr #4\n"                                         \
  "mov    r7, r7, lsl #1\n"       /* right_tap */                         \
  "add    r11, r7, r11, asr #4\n"                                         \
  "add    r12, r7, r12, asr #4\n"
  // ECHO_CLAMP_SENT_FED(back): clamp_sample of sent (r7) and fed (lr);
  // r8 is free.
#define ECHO_CLAMP_SENT_FED(back)                                         \
  "mov    r8, #0x8000\n"                                                  \
  "sub    r8, r8, #3\n"           /* 32765 */                             \
  "cmp    r7, r8\n"                                                       \
  "movgt  r7, r8\n"                                                       \
  "cmp    lr, r8\n"                                                       \
  "movgt  lr, r8\n"                                                       \
  "rsb    r8, r8, #0\n"           /* -32765 */                            \
  "cmp    r7, r8\n"                                                       \
  "movlt  r7, r8\n"                                                       \
  "cmp    lr, r8\n"                                                       \
  "movlt  lr, r8\n"                                                       \
  "b      " back "\n"
  // ECHO_CLAMP_OUTPUTS: clamp_sample of the four outputs (r7 to r10); r11
  // and r12 are free.
#define ECHO_CLAMP_OUTPUTS                                                \
  "mov    r11, #0x8000\n"                                                 \
  "sub    r11, r11, #3\n"         /* 32765 */                             \
  "rsb    r12, r11, #0\n"         /* -32765 */                            \
  "cmp    r7, r11\n"                                                      \
  "movgt  r7, r11\n"                                                      \
  "cmp    r7, r12\n"                                                      \
  "movlt  r7, r12\n"                                                      \
  "cmp    r8, r11\n"                                                      \
  "movgt  r8, r11\n"                                                      \
  "cmp    r8, r12\n"                                                      \
  "movlt  r8, r12\n"                                                      \
  "cmp    r9, r11\n"                                                      \
  "movgt  r9, r11\n"                                                      \
  "cmp    r9, r12\n"                                                      \
  "movlt  r9, r12\n"                                                      \
  "cmp    r10, r11\n"                                                     \
  "movgt  r10, r11\n"                                                     \
  "cmp    r10, r12\n"                                                     \
  "movlt  r10, r12\n"
  __asm__(
      "push   {r4-r11, lr}\n"
      "ldr    r4, [sp, #36]\n"        // sums
      "ldr    r7, [sp, #40]\n"        // f
      "ldr    r6, [sp, #44]\n"        // out
      "add    r1, r0, r1, lsl #1\n"   // last = cell + pairs
      "cmp    r0, r1\n"
      "beq    3f\n"
      "add    r4, r4, r7, lsl #2\n"   // &sums.left[f]
      "add    r5, r4, " AT(CHUNK_RIGHT) "\n"   // &sums.right[f]
      "add    r6, r6, r7, lsl #2\n"   // out + 2 f
      "cmp    r3, #256\n"
      "beq    11f\n"
      "1:\n"
      ECHO_PAIR_SENT_FED("4f", "2")
      "mul    r7, r9, r3\n"           // left f
      "mul    r8, r10, r3\n"          // left f + 1
      "mul    r9, r11, r3\n"          // right f
      "mul    r10, r12, r3\n"         // right f + 1
      "eor    r11, r7, r7, asr #31\n"
      "cmp    r11, #0x7f0000\n"
      "eor    r11, r8, r8, asr #31\n"
      "cmplo  r11, #0x7f0000\n"
      "eor    r11, r9, r9, asr #31\n"
      "cmplo  r11, #0x7f0000\n"
      "eor    r11, r10, r10, asr #31\n"
      "cmplo  r11, #0x7f0000\n"
      "mov    r7, r7, asr #8\n"
      "mov    r8, r8, asr #8\n"
      "mov    r9, r9, asr #8\n"
      "mov    r10, r10, asr #8\n"
      "bhs    5f\n"
      "6:\n"
      "strh   r7, [r6], #8\n"         // o[0]
      "strh   r9, [r6, #-6]\n"        // o[1]
      "strh   r8, [r6, #-4]\n"        // o[2]
      "strh   r10, [r6, #-2]\n"       // o[3]
      "cmp    r0, r1\n"
      "bne    1b\n"
      "3:\n"
      "pop    {r4-r11, lr}\n"
      "bx     lr\n"
      "4:\n" ECHO_CLAMP_SENT_FED("2b")
      "5:\n" ECHO_CLAMP_OUTPUTS
      "b      6b\n"
      // master_volume 256: the four values r9 to r12 are the outputs when
      // each is below 32512 in magnitude.
      "11:\n"
      ECHO_PAIR_SENT_FED("14f", "12")
      MAGNITUDE_BELOW("r7", "r9", "cmp") MAGNITUDE_BELOW("r7", "r10", "cmplo")
      MAGNITUDE_BELOW("r7", "r11", "cmplo") MAGNITUDE_BELOW("r7", "r12", "cmplo")
      "bhs    15f\n"
      "strh   r9, [r6], #8\n"         // o[0] left f
      "strh   r11, [r6, #-6]\n"       // o[1] right f
      "strh   r10, [r6, #-4]\n"       // o[2] left f + 1
      "strh   r12, [r6, #-2]\n"       // o[3] right f + 1
      "13:\n"
      "cmp    r0, r1\n"
      "bne    11b\n"
      "pop    {r4-r11, lr}\n"
      "bx     lr\n"
      "14:\n" ECHO_CLAMP_SENT_FED("12b")
      // A value outside: the whole rule for the four, as in the loop at 1
      // (the products by 256 as shifts), stored there.
      "15:\n"
      "mov    r7, r9, lsl #8\n"       // left f
      "mov    r8, r10, lsl #8\n"      // left f + 1
      "mov    r9, r11, lsl #8\n"      // right f
      "mov    r10, r12, lsl #8\n"     // right f + 1
      "mov    r7, r7, asr #8\n"
      "mov    r8, r8, asr #8\n"
      "mov    r9, r9, asr #8\n"
      "mov    r10, r10, asr #8\n"
      ECHO_CLAMP_OUTPUTS
      "strh   r7, [r6], #8\n"
      "strh   r9, [r6, #-6]\n"
      "strh   r8, [r6, #-4]\n"
      "strh   r10, [r6, #-2]\n"
      "b      13b\n");
}

// The loop above from an odd position (OddFirst) at master_volume 256, by
// hand for the handheld, the same rule line by line: a pair's odd frame
// taps cells c - 1 and c - 17 as they stand (what the frame before it
// tapped), its two outputs stored as they are when below 32512 in
// magnitude; then the even frame: the send into cell c - 17, the feedback
// into cell c, the taps 2 x fed and 2 x cell[-16] and its two outputs, in
// the steps and tests of the even loop at 11. Each test's rare way takes
// the whole rule (the clamp; for an output v x 256 >> 8 and the clamp).
// UNITY_CLAMP_TWO(a, b, back): the whole rule for the outputs in a and b;
// r8 is free.
#define UNITY_CLAMP_TWO(a, b, back)                                       \
  "mov    " a ", " a ", lsl #8\n"                                          \
  "mov    " a ", " a ", asr #8\n"                                          \
  "mov    " b ", " b ", lsl #8\n"                                          \
  "mov    " b ", " b ", asr #8\n"                                          \
  "mov    r8, #0x8000\n"                                                  \
  "sub    r8, r8, #3\n"          /* 32765 */                              \
  "cmp    " a ", r8\n"                                                    \
  "movgt  " a ", r8\n"                                                    \
  "cmp    " b ", r8\n"                                                    \
  "movgt  " b ", r8\n"                                                    \
  "rsb    r8, r8, #0\n"          /* -32765 */                             \
  "cmp    " a ", r8\n"                                                    \
  "movlt  " a ", r8\n"                                                    \
  "cmp    " b ", r8\n"                                                    \
  "movlt  " b ", r8\n"                                                    \
  "b      " back "\n"
__attribute__((naked, noinline)) void odd_unity_pairs(int16_t*, uint32_t, int32_t,
                                                      const mix_chunk&, uint32_t, int16_t*) {
  // r0 cell, r1 pairs then the last cell, r2 feedback, r3 sums; f and out
  // on the stack. r4 the left sums at f, r5 the right sums at f, r6 out at
  // frame f.
  __asm__(
      "push   {r4-r11, lr}\n"
      "ldr    r7, [sp, #36]\n"        // f
      "ldr    r6, [sp, #40]\n"        // out
      "add    r1, r0, r1, lsl #1\n"   // last = cell + pairs
      "cmp    r0, r1\n"
      "beq    3f\n"
      "add    r4, r3, r7, lsl #2\n"   // &sums.left[f]
      "add    r5, r4, " AT(CHUNK_RIGHT) "\n"   // &sums.right[f]
      "add    r6, r6, r7, lsl #2\n"   // out + 2 f
      "1:\n"
      "ldrsh  r7, [r0, #-34]\n"       // cell[-17]
      "ldrsh  lr, [r0, #-2]\n"        // cell[-1]
      "ldmia  r4!, {r9, r10}\n"       // left[f], left[f + 1]
      "ldmia  r5!, {r11, r12}\n"      // right[f], right[f + 1]
      "mov    r8, lr, lsl #1\n"
      "add    r9, r8, r9, asr #4\n"   // the odd frame's left
      "mov    r8, r7, lsl #1\n"
      "add    r11, r8, r11, asr #4\n" // and right
      MAGNITUDE_BELOW("r8", "r9", "cmp") MAGNITUDE_BELOW("r8", "r11", "cmplo")
      "bhs    4f\n"
      "2:\n"
      "strh   r9, [r6], #8\n"         // o[0]
      "strh   r11, [r6, #-6]\n"       // o[1]
      "ldr    r8, [r4, " AT(CHUNK_SEND - 4) "]\n" // send[f + 1]
      "ldrsh  lr, [r0, #2]\n"
      "add    r7, r7, r8\n"           // sent
      "ldrsh  r8, [r0]\n"
      "add    r8, r8, lr\n"           // cell[0] + cell[1]
      "mul    lr, r8, r2\n"           // x feedback
      MAGNITUDE_BELOW("r8", "r7", "cmp")      // sent
      "eor    r8, lr, lr, asr #31\n"
      "cmplo  r8, #0x7f0000\n"
      "mov    lr, lr, asr #8\n"       // fed
      "bhs    5f\n"
      "6:\n"
      "strh   r7, [r0, #-34]\n"       // cell[-17] = sent
      "strh   lr, [r0], #2\n"         // cell[0] = fed, on to the next cell
      "ldrsh  r7, [r0, #-34]\n"       // the old cell[-16]
      "mov    lr, lr, lsl #1\n"       // left_tap
      "add    r10, lr, r10, asr #4\n" // the even frame's left
      "mov    r7, r7, lsl #1\n"       // right_tap
      "add    r12, r7, r12, asr #4\n" // and right
      MAGNITUDE_BELOW("r8", "r10", "cmp") MAGNITUDE_BELOW("r8", "r12", "cmplo")
      "bhs    7f\n"
      "8:\n"
      "strh   r10, [r6, #-4]\n"       // o[2]
      "strh   r12, [r6, #-2]\n"       // o[3]
      "cmp    r0, r1\n"
      "bne    1b\n"
      "3:\n"
      "pop    {r4-r11, lr}\n"
      "bx     lr\n"
      "4:\n" UNITY_CLAMP_TWO("r9", "r11", "2b")
      "5:\n" ECHO_CLAMP_SENT_FED("6b")
      "7:\n" UNITY_CLAMP_TWO("r10", "r12", "8b"));
}
#undef UNITY_CLAMP_TWO
#undef ECHO_PAIR_SENT_FED
#undef ECHO_CLAMP_SENT_FED
#undef ECHO_CLAMP_OUTPUTS
#endif

// pairs pairs of frames from an odd position p, clear of every wrap. The
// desktop takes the odd frame and the last even one alone (echo_frame) and
// the pairs between from the even position after the first (echo_pairs,
// in blocks): the same frames in the same order.
inline void odd_first_pairs(int16_t* ring, int32_t len, int32_t p, uint32_t pairs,
                            int32_t feedback, int32_t mv, const mix_chunk& sums, uint32_t f,
                            int16_t* out) {
#if defined(ARM_MOD_FLAT)
  (void)len;
  echo_pairs<true>(ring + ((p + 1) >> 1), pairs, feedback, mv, sums, f, out);
#else
  p = echo_frame(ring, len, p, feedback, mv, sums, f, out);
  echo_pairs<false>(ring + (p >> 1), pairs - 1, feedback, mv, sums, f + 1, out);
  echo_frame(ring, len, p + static_cast<int32_t>(2 * (pairs - 1)), feedback, mv, sums,
             f + 2 * pairs - 1, out);
#endif
}

// The echo and the gain for frames frames: each frame's send into the ring,
// then the feedback and the taps, and the frame through master_volume into
// out.
HANDHELD_OUT_OF_LINE void echo_frames(call_context& call, const mix_chunk& sums, int16_t* out,
                                      uint32_t frames) {
  int16_t* const ring = call.echo_ring;
  const int32_t len = call.echo_len;
  const int32_t feedback = call.echo_feedback;
  const int32_t mv = call.master_volume;
  int32_t p = call.echo_pos;
  uint32_t f = 0;
  while (f < frames) {
    // Pairs of frames clear of every wrap: every frame's position minus 34
    // (its send: an odd one is dropped only while it does not wrap) and
    // minus 32 (its right tap), and every even position plus 2 (the cell it
    // feeds from) lie inside the ring. From an even p the pairs are
    // (2c, 2c + 1), from an odd p (2c - 1, 2c).
    const int32_t odd = p & 1;
    if (p >= echo_send_lag + odd && p <= len - 3 - odd && f + 1 < frames) {
      uint32_t pairs = (frames - f) >> 1;
      const uint32_t room = static_cast<uint32_t>(len - 1 - odd - p) >> 1;
      if (pairs > room) pairs = room;
      if (odd == 0) {
        echo_pairs<false>(ring + (p >> 1), pairs, feedback, mv, sums, f, out);
      } else {
        odd_first_pairs(ring, len, p, pairs, feedback, mv, sums, f, out);
      }
      f += 2 * pairs;
      p += static_cast<int32_t>(2 * pairs);
      continue;
    }
    p = echo_frame(ring, len, p, feedback, mv, sums, f, out);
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

#if !defined(ARM_MOD_FLAT)
// Frames f .. f + Frames - 1 (a multiple of 16) as gain_frame has them, 16
// frames at a time in 32-bit lanes: output_value of each sum, and the two
// values of a frame put together as one 32-bit lane, the left one in its
// low half, which is how this machine stores the pair (the compiler's way
// to put the 16-bit values together took two word permutes of three
// instructions for each 16 frames; this takes a shift and a merge).
typedef int32_t gain_lanes __attribute__((vector_size(64)));
typedef uint32_t gain_ulanes __attribute__((vector_size(64)));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a frame's left value in the low half");

// Unity: master_volume 256, where v x 256 >> 8 is (sum << 4) >> 8 (see
// gain_lanes.h): two shifts for the multiply.
template <uint32_t Frames, bool Unity>
WIDE_LANES_INLINE void gain_block(int32_t mv, const mix_chunk& sums, int16_t* out, uint32_t f) {
  static_assert(Frames % 16 == 0, "whole lanes of 16 frames");
  const gain_ulanes volume = gain_ulanes{} + static_cast<uint32_t>(mv);
  for (uint32_t h = 0; h < Frames; h += 16) {
    gain_lanes left;
    gain_lanes right;
    __builtin_memcpy(&left, sums.left + f + h, sizeof left);
    __builtin_memcpy(&right, sums.right + f + h, sizeof right);
    if (Unity) {
      left = __builtin_bit_cast(gain_lanes, __builtin_bit_cast(gain_ulanes, left) << 4) >> 8;
      right = __builtin_bit_cast(gain_lanes, __builtin_bit_cast(gain_ulanes, right) << 4) >> 8;
    } else {
      left = __builtin_bit_cast(gain_lanes, volume * __builtin_bit_cast(gain_ulanes, left >> 4)) >> 8;
      right = __builtin_bit_cast(gain_lanes, volume * __builtin_bit_cast(gain_ulanes, right >> 4)) >> 8;
    }
    left = left < -32765 ? -32765 : left;
    left = left > 32765 ? 32765 : left;
    right = right < -32765 ? -32765 : right;
    right = right > 32765 ? 32765 : right;
    const gain_ulanes frames = (__builtin_bit_cast(gain_ulanes, left) & 0xffffu) |
                               (__builtin_bit_cast(gain_ulanes, right) << 16);
    __builtin_memcpy(out + 2 * (f + h), &frames, sizeof frames);
  }
}
#endif

#if defined(ARM_MOD_FLAT)
// output_value(256, v), master_volume at the host's unity gain: v itself
// when |v| is below 32512 (v x 256 then keeps every bit and the clamp does
// nothing), else the whole rule.
inline int16_t unity_output(int32_t v) {
  if (__builtin_expect(static_cast<uint32_t>(v ^ (v >> 31)) < 0x7f00u, 1)) {
    return static_cast<int16_t>(v);
  }
  return output_value(256, v);
}
#endif

#if defined(ARM_MOD_FLAT) && defined(__arm__)
// The frames from left up to left_end (an even number of them, at least
// two) as the loop of gain_frames at master_volume 256 has them, by hand:
// a pair's two left and two right sums by two load-multiples, each shifted
// right by 4 (unity_output's v), the four tested together (|v| below
// 32512, the test of unity_output, the second and later compares only when
// the ones before passed) with one branch, rarely taken, to the whole rule
// for all four (v x 256 >> 8 and the clamp), and stored. The compiler's
// loop tested and branched on each value and sign-extended each one before
// its store.
__attribute__((naked, noinline)) void unity_pairs(const int32_t*, int16_t*, const int32_t*) {
  // r0 the left sums, r3 the right sums, r1 out, r2 the end of the left sums.
  __asm__(
      "push   {r4-r7}\n"
      "add    r3, r0, " AT(CHUNK_RIGHT) "\n"
      "1:\n"
      "ldmia  r0!, {r4, r5}\n"       // left f, left f + 1
      "ldmia  r3!, {r6, r7}\n"       // right f, right f + 1
      "mov    r4, r4, asr #4\n"
      "mov    r5, r5, asr #4\n"
      "mov    r6, r6, asr #4\n"
      "mov    r7, r7, asr #4\n"
      MAGNITUDE_BELOW("r12", "r4", "cmp") MAGNITUDE_BELOW("r12", "r5", "cmplo")
      MAGNITUDE_BELOW("r12", "r6", "cmplo") MAGNITUDE_BELOW("r12", "r7", "cmplo")
      "bhs    5f\n"
      "6:\n"
      "strh   r4, [r1], #8\n"        // o[0] left f
      "strh   r6, [r1, #-6]\n"       // o[1] right f
      "strh   r5, [r1, #-4]\n"       // o[2] left f + 1
      "strh   r7, [r1, #-2]\n"       // o[3] right f + 1
      "cmp    r0, r2\n"
      "bne    1b\n"
      "pop    {r4-r7}\n"
      "bx     lr\n"
      // A value outside: (v x 256) >> 8 and clamp_sample for the four.
      "5:\n"
      "mov    r4, r4, lsl #8\n"
      "mov    r5, r5, lsl #8\n"
      "mov    r6, r6, lsl #8\n"
      "mov    r7, r7, lsl #8\n"
      "mov    r4, r4, asr #8\n"
      "mov    r5, r5, asr #8\n"
      "mov    r6, r6, asr #8\n"
      "mov    r7, r7, asr #8\n"
      "mov    r12, #0x8000\n"
      "sub    r12, r12, #3\n"        // 32765
      "cmp    r4, r12\n"
      "movgt  r4, r12\n"
      "cmp    r5, r12\n"
      "movgt  r5, r12\n"
      "cmp    r6, r12\n"
      "movgt  r6, r12\n"
      "cmp    r7, r12\n"
      "movgt  r7, r12\n"
      "rsb    r12, r12, #0\n"        // -32765
      "cmp    r4, r12\n"
      "movlt  r4, r12\n"
      "cmp    r5, r12\n"
      "movlt  r5, r12\n"
      "cmp    r6, r12\n"
      "movlt  r6, r12\n"
      "cmp    r7, r12\n"
      "movlt  r7, r12\n"
      "b      6b\n");
}
#undef MAGNITUDE_BELOW
#endif

#if defined(ARM_MOD_FLAT)
// gain_frames at master_volume 256, the host's unity gain: the pairs by hand
// on the handheld, the rest (an odd last frame) by unity_output.
inline void unity_frames(const mix_chunk& sums, int16_t* out, uint32_t frames) {
  uint32_t f = 0;
#if defined(__arm__)
  f = frames & ~1u;
  if (f != 0) unity_pairs(sums.left, out, sums.left + f);
#endif
  for (; f < frames; ++f) {
    out[2 * f] = unity_output(sums.left[f] >> 4);
    out[2 * f + 1] = unity_output(sums.right[f] >> 4);
  }
}
#endif

#if !defined(ARM_MOD_FLAT)
// Blocks of 32 frames and then of 16, loops of fixed length that the
// compiler widens (runs are cut at tick boundaries, so many are not
// whole); the rest one by one. (Not taken where 16-byte vectors are the
// widest.)
[[maybe_unused]] WIDE_LANES_INLINE void gain_blocks(int32_t mv, const mix_chunk& sums, int16_t* out,
                                   uint32_t frames) {
  uint32_t f = 0;
  if (mv == 256) {
    for (; f + 32 <= frames; f += 32) gain_block<32, true>(mv, sums, out, f);
    for (; f + 16 <= frames; f += 16) gain_block<16, true>(mv, sums, out, f);
  } else {
    for (; f + 32 <= frames; f += 32) gain_block<32, false>(mv, sums, out, f);
    for (; f + 16 <= frames; f += 16) gain_block<16, false>(mv, sums, out, f);
  }
  for (; f < frames; ++f) gain_frame(mv, sums, out, f);
}

#if defined(GAIN_WORD_LANES)
// In 16-byte vectors (gain_lanes.h), the rest one by one.
WIDE_LANES_INLINE void gain_words(int32_t mv, const mix_chunk& sums, int16_t* out,
                                  uint32_t frames) {
  for (uint32_t f = gain_octets(mv, sums, out, frames); f < frames; ++f) {
    gain_frame(mv, sums, out, f);
  }
}
#endif

// The stage without echo as each processor does it best: with AVX2 or
// AVX-512 the blocks (the 32-bit multiply and clamp in wide lanes), with
// 16-byte vectors alone (any x86-64, WebAssembly's SIMD, arm64) the words.
#if defined(GAIN_WORD_LANES) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(WIDE_LANES_ONE_VERSION)
__attribute__((target("default"))) void gain_run(int32_t mv, const mix_chunk& sums, int16_t* out,
                                                 uint32_t frames) {
  gain_words(mv, sums, out, frames);
}
__attribute__((target("avx2"), flatten)) void gain_run(int32_t mv, const mix_chunk& sums,
                                                       int16_t* out, uint32_t frames) {
  gain_blocks(mv, sums, out, frames);
}
__attribute__((target(WIDE_LANES_AVX512), flatten)) void gain_run(int32_t mv, const mix_chunk& sums,
                                                                  int16_t* out, uint32_t frames) {
  gain_blocks(mv, sums, out, frames);
}
#else
WIDE_LANES_INLINE void gain_run(int32_t mv, const mix_chunk& sums, int16_t* out, uint32_t frames) {
#if defined(GAIN_WORD_LANES) && !defined(__AVX2__)
  gain_words(mv, sums, out, frames);
#else
  gain_blocks(mv, sums, out, frames);
#endif
}
#endif
#endif

WIDE_LANES_INLINE void gain_frames(int32_t mv, const mix_chunk& sums, int16_t* out,
                                   uint32_t frames) {
#if defined(ARM_MOD_FLAT)
  if (frames == mix_chunk_frames) {
    // A whole run: a loop of fixed length, which the compiler can widen.
    for (uint32_t f = 0; f < mix_chunk_frames; ++f) gain_frame(mv, sums, out, f);
    return;
  }
  for (uint32_t f = 0; f < frames; ++f) gain_frame(mv, sums, out, f);
#else
  gain_run(mv, sums, out, frames);
#endif
}

}  // namespace

namespace {

// The stage with an echo ring.
WIDE_LANES_256 void echo_output(call_context& call, const mix_chunk& sums, int16_t* out,
                                uint32_t frames) {
  int16_t* const ring = call.echo_ring;
  // The usual run: an even number of frames that all go in pairs clear of
  // every wrap (the conditions of echo_frames for the whole run).
  const int32_t p = call.echo_pos;
  const int32_t odd = p & 1;
  if ((frames & 1) == 0 && frames != 0 && p >= echo_send_lag + odd &&
      p <= call.echo_len - 1 - odd - static_cast<int32_t>(frames)) {
    if (odd == 0) {
      echo_pairs<false>(ring + (p >> 1), frames >> 1, call.echo_feedback, call.master_volume, sums,
                        0, out);
    } else {
      odd_first_pairs(ring, call.echo_len, p, frames >> 1, call.echo_feedback, call.master_volume,
                      sums, 0, out);
    }
    call.echo_pos = p + static_cast<int32_t>(frames);
    return;
  }
  echo_frames(call, sums, out, frames);
}

// The stage without an echo ring: at master_volume 256 unity_frames, else
// gain_frames. Out of line on the handheld, so that the echo path keeps
// output_frames' registers and frame to itself.
HANDHELD_OUT_OF_LINE void plain_output(call_context& call, const mix_chunk& sums, int16_t* out,
                                       uint32_t frames) {
#if defined(ARM_MOD_FLAT)
  if (call.master_volume == 256) {
    unity_frames(sums, out, frames);
    return;
  }
#endif
  gain_frames(call.master_volume, sums, out, frames);
}

}  // namespace

WIDE_LANES void output_frames(call_context& call, const mix_chunk& sums, int16_t* out,
                              uint32_t frames) {
  if (call.echo_ring != nullptr) {
    echo_output(call, sums, out, frames);
    return;
  }
  plain_output(call, sums, out, frames);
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
    if ((p & 1) == 0 && p >= echo_tap_lag && p <= len - 3 && f + 1 < frames) {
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
        const int16_t right = output_value(mv2, cell[-echo_tap_cells]);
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
