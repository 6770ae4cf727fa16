#pragma once
// The echo and output stage: every playback path ends each frame here. It
// feeds the frame's send into the echo ring, adds the ring's two taps (left
// and right, 32 frames apart), applies master_volume, clamps and writes the
// frame as two 16-bit values, left first.
//
// The ring holds one 16-bit cell for every two frames of delay: position x
// (a byte position, 0 <= x < echo_len) designates cell x >> 1. Sends and
// feedback touch even positions only.

#include <stdint.h>

#include "call_context.h"

// The echo's lags behind the current ring position, in frames (ring byte
// positions): a frame's send lands echo_send_lag positions back and the right
// tap reads echo_tap_lag positions back; the left tap reads the current cell.
// A ring shorter than echo_send_lag has no room for them and plays no echo.
constexpr int32_t echo_send_lag = 34;
constexpr int32_t echo_tap_lag = 32;
// The same lags in ring cells (two positions a cell), as the pair loops
// step through the ring.
constexpr int32_t echo_send_cells = echo_send_lag / 2;
constexpr int32_t echo_tap_cells = echo_tap_lag / 2;

// Frames per run of the song and preview paths: their sums live on the
// stack, one run at a time. The handheld keeps the run short so that a whole
// call stays within 512 bytes of stack (16 frames: 512 bytes at the
// deepest, each frame more costs 12); every run pays a fixed setup per
// voice, so longer runs cost fewer instructions a frame. Nothing observable
// depends on it.
#if defined(ARM_MOD_FLAT)
constexpr uint32_t mix_chunk_frames = 16;
#else
// The desktop: its loops run over whole runs in lanes. 512 frames spread
// the per-run setup further than 128 or 256 did; 1024 ran slower again (the
// sums no longer sit in the first-level cache beside the rest).
constexpr uint32_t mix_chunk_frames = 512;
#endif

// The voice sums of a run of frames, handed to the stage unshifted: frame k
// has left[k], right[k] and send[k].
struct mix_chunk {
  int32_t left[mix_chunk_frames];
  int32_t right[mix_chunk_frames];
  int32_t send[mix_chunk_frames];
};

inline int32_t clamp_sample(int32_t v) {
  return v < -32765 ? -32765 : (v > 32765 ? 32765 : v);
}

// Runs the stage for frames (at most mix_chunk_frames) frames of sums into
// out (2 x frames values), advancing call.echo_pos.
void output_frames(call_context& call, const mix_chunk& sums, int16_t* out, uint32_t frames);

// The idle path: the stage with no voice input and no send, so that the echo
// rings out (silence without echo).
void idle_frames(call_context& call, int16_t* out, uint32_t frames);
