#pragma once
// The desktop's echo in blocks of pairs, which output_stage.cpp takes on
// the desktop before its pair loop. The handheld keeps its pair loop, one
// pair after the other.
//
// A block is 8 pairs of frames (16 frames) clear of every wrap, cells c[0]
// to c[7] from cell p >> 1 on. The pair loop, pair k after pair k - 1,
// adds the send of pair k into c[k - 17], feeds c[k] from c[k] and c[k + 1]
// and reads the right tap from c[k - 16]. In a block those touch three
// separate runs of cells, so each step can run for all 8 pairs at once, in
// loops of fixed length that compilers widen:
// - the feedback reads c[0] to c[8], which no send of the block or of an
//   earlier one has touched (theirs lie 17 cells and more behind);
// - the right taps read c[-16] to c[-9], fed before the block; the send
//   into c[k - 16] is that of pair k + 1, so every tap is read before the
//   block's sends;
// - the sends add into c[-17] to c[-10], fed before the block.
// The frames then go through master_volume as in the pair loop. Tests:
// tests/engine ChunkedRenderer.* and OutputStage.* against the model.

#include <stdint.h>

#include "arith.h"
#include "mix_terms.h"
#include "output_stage.h"
#include "wide_lanes.h"

constexpr uint32_t echo_block_pairs = 8;

// blocks blocks from frame f of sums on, cell at c[0], into out (the
// frames' values, from frame f's).
WIDE_LANES_INLINE void echo_pair_blocks(int16_t* cell, const mix_chunk& sums, uint32_t f,
                                        int16_t* out, uint32_t blocks, int32_t feedback,
                                        int32_t mv) {
  constexpr uint32_t pairs = echo_block_pairs;
  for (uint32_t block = 0; block < blocks;
       ++block, cell += pairs, f += 2 * pairs, out += 4 * pairs) {
    int16_t fed[pairs];
    int32_t left_tap[2 * pairs];
    int32_t right_tap[2 * pairs];
    for (uint32_t k = 0; k < pairs; ++k) {
      fed[k] = static_cast<int16_t>(
          clamp_sample(mul32(feedback, static_cast<int32_t>(cell[k]) + cell[k + 1]) >> 8));
    }
    for (uint32_t k = 0; k < pairs; ++k) {
      left_tap[2 * k] = left_tap[2 * k + 1] = 2 * static_cast<int32_t>(fed[k]);
      right_tap[2 * k] = right_tap[2 * k + 1] =
          2 * static_cast<int32_t>(cell[static_cast<int32_t>(k) - echo_tap_cells]);
    }
    for (uint32_t k = 0; k < pairs; ++k) cell[k] = fed[k];
    int16_t* const sent = cell - echo_send_cells;
    for (uint32_t k = 0; k < pairs; ++k) {
      sent[k] = static_cast<int16_t>(clamp_sample(add32(sent[k], sums.send[f + 2 * k])));
    }
    for (uint32_t j = 0; j < 2 * pairs; ++j) {
      out[2 * j] = output_value(mv, add32(sums.left[f + j] >> 4, left_tap[j]));
      out[2 * j + 1] = output_value(mv, add32(sums.right[f + j] >> 4, right_tap[j]));
    }
  }
}
