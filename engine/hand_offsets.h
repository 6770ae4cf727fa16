#pragma once
// The offsets of the record fields that the handheld's hand-written paths
// name in their assembly, each written once with its check beside it: a
// change of a record's layout fails the build here, not the image at run
// time. In an assembly text a field is AT(name), the immediate "#offset":
//   "ldr %[p], [%[rec], " AT(CHANNEL_POS) "]\n"

#include <stddef.h>

#include "channel_state.h"
#include "output_stage.h"

// HAND_TEXT(x): the text of x after its macros are expanded.
#define HAND_STRING(x) #x
#define HAND_TEXT(x) HAND_STRING(x)
#define AT(offset) "#" HAND_TEXT(offset)

// channel_state (channel_state.h), and the step from one record to the next.
#define CHANNEL_BYTES 128
static_assert(sizeof(channel_state) == CHANNEL_BYTES);
#define CHANNEL_FLAGS 0
static_assert(offsetof(channel_state, flags) == CHANNEL_FLAGS);
#define CHANNEL_DIST_ACC 16
static_assert(offsetof(channel_state, dist_acc) == CHANNEL_DIST_ACC);
#define CHANNEL_STRETCH_STEP 52
static_assert(offsetof(channel_state, stretch_step) == CHANNEL_STRETCH_STEP);
#define CHANNEL_STRETCH_POS 56
static_assert(offsetof(channel_state, stretch_pos) == CHANNEL_STRETCH_POS);
#define CHANNEL_RAMP 60
static_assert(offsetof(channel_state, ramp) == CHANNEL_RAMP);
#define CHANNEL_RAMP_FROM 64
static_assert(offsetof(channel_state, ramp_from) == CHANNEL_RAMP_FROM);
#define CHANNEL_LAST_OUT 68
static_assert(offsetof(channel_state, last_out) == CHANNEL_LAST_OUT);
#define CHANNEL_ECHO_SEND 72
static_assert(offsetof(channel_state, echo_send) == CHANNEL_ECHO_SEND);
#define CHANNEL_DATA 76
static_assert(offsetof(channel_state, data) == CHANNEL_DATA);
#define CHANNEL_STEP 84
static_assert(offsetof(channel_state, step) == CHANNEL_STEP);
#define CHANNEL_POS 88
static_assert(offsetof(channel_state, pos) == CHANNEL_POS);
#define CHANNEL_LOOP_START 100
static_assert(offsetof(channel_state, loop_start) == CHANNEL_LOOP_START);
#define CHANNEL_LOOP_LEN 102
static_assert(offsetof(channel_state, loop_len) == CHANNEL_LOOP_LEN);
#define CHANNEL_END 104
static_assert(offsetof(channel_state, end) == CHANNEL_END);
#define CHANNEL_VOL_LEFT 118
static_assert(offsetof(channel_state, vol_left) == CHANNEL_VOL_LEFT);
#define CHANNEL_VOL_RIGHT 120
static_assert(offsetof(channel_state, vol_right) == CHANNEL_VOL_RIGHT);
#define CHANNEL_METER 122
static_assert(offsetof(channel_state, meter) == CHANNEL_METER);
#define CHANNEL_VOLUME 126
static_assert(offsetof(channel_state, volume) == CHANNEL_VOLUME);

// mix_chunk (output_stage.h) of the handheld's chunks: the right and send
// sums of a frame, from its left sum.
#if defined(ARM_MOD_FLAT) && defined(__arm__)
#define CHUNK_RIGHT 64
static_assert(offsetof(mix_chunk, right) == CHUNK_RIGHT);
#define CHUNK_SEND 128
static_assert(offsetof(mix_chunk, send) == CHUNK_SEND);
#endif
