#include "convert.h"

#include "byte_order.h"

void convert_all(player_state* state) {
  swap_in_place(state->channels);
  swap_in_place(state->tick_acc);
  swap_in_place(state->tick_len);
  swap_in_place(state->tick_count);
  swap_in_place(state->speed);
  swap_in_place(state->tempo);
  swap_in_place(state->preview);
  swap_in_place(state->period_table);
  swap_in_place(state->step_base);
  swap_in_place(state->note_table);
  swap_in_place(state->callback_flag);
  swap_in_place(state->order_pos);
  swap_in_place(state->row_offset);
  swap_in_place(state->playing);
  swap_in_place(state->sample_rate);
}

void convert_channel(channel_state* record) {
  swap_in_place(record->echo_send);
  swap_in_place(record->data);
  swap_in_place(record->step);
  swap_in_place(record->pos);
  swap_in_place(record->length);
  swap_in_place(record->loop_start);
  swap_in_place(record->loop_len);
  swap_in_place(record->end);
}
