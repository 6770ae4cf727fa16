#pragma once
// The row interpreter and the tick effects: what a pattern cell does to its
// channel when a row begins, and what happens to every channel once a tick.
// Both run between chunks of rendered frames, never inside one.

#include <stdint.h>

#include "call_context.h"
#include "channel_state.h"
#include "player_state.h"

// Interprets one 4-byte cell for channel: sample switch and note start, the
// row resets, and the cell's command (0..15, with the E sub-commands). May
// change order_pos, row_offset, speed, tick_count, tempo and tick_len.
void worknote(call_context& call, const uint8_t* cell, channel_state* channel);

// One tick of channel: volume slides, the period slide within its bounds
// (skipped under the S directive) and the return to the second cursor.
void effect(channel_state* channel, const player_state* state);
