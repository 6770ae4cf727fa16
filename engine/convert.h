#pragma once
// Byte exchange of the shared records' big-endian fields. Each exchange is
// its own inverse: one call turns host order into engine order, the next
// turns it back.

#include "channel_state.h"
#include "player_state.h"

// The fifteen exchanged fields of the player block: channels, tick_acc,
// tick_len, tick_count, speed, tempo, preview, period_table, step_base,
// note_table, callback_flag, order_pos, row_offset, playing, sample_rate.
void convert_all(player_state* state);

// The eight exchanged fields of the preview record: echo_send, data, step,
// pos, length, loop_start, loop_len, end.
void convert_channel(channel_state* record);
