// Row interpreter (worknote) and tick effects (effect).
#include "row_interpreter.h"

#include "arith.h"
#include "commands.h"
#include "song_data.h"
#include "tempo.h"

namespace {

constexpr int32_t glide_step_max = 0x0FFFFFFF;
constexpr int32_t glide_step_min = 128;

inline int16_t to16(int32_t v) { return static_cast<int16_t>(v); }
inline uint16_t to_u16(int32_t v) { return static_cast<uint16_t>(v); }
inline int8_t to8(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

// Step 1: the cell's sample number switches the sample and, with a period,
// starts a note (command 3 only retargets the portamento).
void take_sample(call_context& call, const pattern_cell& c, channel_state* ch) {
  const uint32_t index = c.sample - 1;
  const uint8_t* header = sample_header(call, index);
  ch->sample = static_cast<uint16_t>(index);
  ch->flags = directive_flags(header);
  ch->echo_send = echo_level(header[21]);
  const uint32_t finetune = header[24];
  int32_t period = 0;
  if (c.period != 0) {
    period = note_period(call, finetune, c.period);
    ch->porta_target = period;
  }
  if (c.command == command_tone_portamento) return;

  ch->data = sample_data_address(call, index);
  ch->length = static_cast<uint16_t>(load_le16(header + 22));
  ch->loop_start = static_cast<uint16_t>(load_le16(header + 26));
  ch->loop_len = static_cast<uint16_t>(load_le16(header + 28));
  ch->glide_speed = 0;
  ch->volume = to8(header[25]);
  if (c.period != 0) {
    const int32_t step = step_for_period(call.state->step_base, period);
    ch->glide_target = step;
    ch->period = period;
    ch->sweep_pos = 0;
    ch->ramp = 255;
    ch->ramp_from = ch->last_out;
    ch->step = step;
    ch->pos = 0;
    ch->cutoff = 255;
  }
  ch->end = voice_end(ch->length, ch->loop_start, ch->loop_len);
}

// Finetune of the channel's current sample (0 for an index beyond the table).
uint32_t current_finetune(const call_context& call, const channel_state* ch) {
  if (ch->sample >= sample_count) return 0;
  return sample_header(call, ch->sample)[24] & 15u;
}

void tone_portamento(call_context& call, channel_state* ch, int32_t x) {
  const int32_t p = ch->period;
  const int32_t t = ch->porta_target;
  if (p != t) {
    const int32_t speed = x != 0 ? x : ch->slide_param;
    if (p > t) {
      ch->period_slide = to16(neg32(speed));
      ch->period_max = to_u16(porta_period_max);
      ch->period_min = to_u16(t);
    } else {
      ch->period_slide = to16(speed);
      ch->period_max = to_u16(t);
      ch->period_min = to_u16(porta_period_min);
    }
    if (x != 0) ch->slide_param = to16(x);
  }
  ch->glide_target = step_for_period(call.state->step_base, t);
  ch->glide_speed = ch->slide_param;
}

void second_cursor(call_context& call, channel_state* ch, uint32_t x) {
  if (x == second_cursor_off) {
    ch->stretch_pos = 0;
    return;
  }
  if (ch->stretch_step == 0) ch->stretch_pos = ch->pos;
  if (ch->period == 0) return;
  const uint32_t index = current_finetune(call, ch) * notes_per_row + x + 12;
  ch->stretch_step = step_for_period(call.state->step_base, period_entry(call, index));
}

void extended(call_context& call, channel_state* ch, uint32_t x) {
  const int32_t y = static_cast<int32_t>(x & 15u);
  switch (x >> 4) {
    case extended_fine_slide_up:
      ch->period = sub32(ch->period, y);
      ch->step = step_for_period(call.state->step_base, ch->period);
      break;
    case extended_fine_slide_down:
      ch->period = add32(ch->period, y);
      ch->step = step_for_period(call.state->step_base, ch->period);
      break;
    case extended_fine_volume_up: {
      const int8_t v = to8(ch->volume + y);
      ch->volume = v > 64 ? int8_t{64} : v;
      break;
    }
    case extended_fine_volume_down: {
      const int8_t v = to8(ch->volume - y);
      ch->volume = v < 0 ? int8_t{0} : v;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void worknote(call_context& call, const uint8_t* cell, channel_state* ch) {
  player_state* const st = call.state;
  pattern_cell c = decode_cell(cell);
  if (c.sample > sample_count) c.sample = 0;  // no such sample: as none
  if (c.sample != 0) take_sample(call, c, ch);

  // Command 8 whose note lies beyond the period table acts as command 0.
  if (c.command == command_second_cursor && c.param != second_cursor_off &&
      current_finetune(call, ch) * notes_per_row + c.param + 12 >= period_table_entries) {
    c.command = command_none;
  }

  ch->period_slide = 0;
  ch->vol_up = 0;
  ch->vol_down = 0;
  if (c.command != command_second_cursor) ch->stretch_step = 0;

  const int32_t x = static_cast<int32_t>(c.param);
  switch (c.command) {
    case command_slide_up:
      ch->period_slide = x != 0 ? to16(neg32(x)) : ch->slide_param;
      ch->slide_param = ch->period_slide;
      ch->period_max = slide_period_max;
      ch->period_min = slide_period_min;
      ch->glide_speed = neg32(ch->slide_param);
      ch->glide_target = glide_step_max;
      break;
    case command_slide_down:
      ch->period_slide = x != 0 ? to16(x) : ch->slide_param;
      ch->slide_param = ch->period_slide;
      ch->period_max = slide_period_max;
      ch->period_min = slide_period_min;
      ch->glide_speed = ch->slide_param;
      ch->glide_target = glide_step_min;
      break;
    case command_tone_portamento:
      tone_portamento(call, ch, x);
      break;
    case command_sweep_speed:
      ch->sweep_speed = x * 64;
      break;
    case command_filter:
      ch->res_speed = x << 17;
      ch->cutoff = x;
      break;
    case command_second_cursor:
      second_cursor(call, ch, c.param);
      break;
    case command_sample_offset:
      ch->pos = c.param << 24;
      break;
    case command_volume_slide:
      ch->vol_up = static_cast<uint16_t>(c.param >> 4);
      ch->vol_down = static_cast<uint16_t>(c.param & 15u);
      break;
    case command_position_jump:
      st->order_pos = static_cast<uint16_t>(c.param < order_table_entries ? c.param : 0u);
      st->row_offset = 0;
      break;
    case command_set_volume:
      ch->volume = to8(x);
      break;
    case command_pattern_break: {
      uint32_t order = (st->order_pos + 1u) & 0xFFFFu;
      if (order >= song_block(call)[song_length_offset]) order = 0;
      st->order_pos = static_cast<uint16_t>(order);
      const uint32_t row = c.param < pattern_rows ? c.param : 0u;
      st->row_offset = static_cast<uint16_t>(row * call.num_channels);
      break;
    }
    case command_extended:
      extended(call, ch, c.param);
      break;
    case command_speed_tempo:
      if (c.param <= highest_speed) {
        st->speed = x;
        st->tick_count = x;
      } else {
        st->tempo = x;
        st->tick_len = tick_len_for_tempo(st->sample_rate, c.param);
      }
      break;
    default:  // 0, 4 and 5 set nothing up
      break;
  }
}

void effect(channel_state* ch, const player_state* state) {
  if (ch->vol_up != 0) {
    const int8_t v = to8(ch->volume + ch->vol_up);
    if (v > 63) {
      ch->volume = 63;
      ch->vol_up = 0;
    } else {
      ch->volume = v;
    }
  }
  if (ch->vol_down != 0) {
    const int8_t v = to8(ch->volume - ch->vol_down);
    if (v < 0) {
      ch->volume = 0;
      ch->vol_down = 0;
    } else {
      ch->volume = v;
    }
  }
  if (ch->period_slide != 0 && (ch->flags & directive_glide) == 0) {
    int32_t period = add32(ch->period, ch->period_slide);
    if (period >= static_cast<int32_t>(ch->period_max)) {
      period = ch->period_max;
      ch->period_slide = 0;
    }
    if (period <= static_cast<int32_t>(ch->period_min)) {
      period = ch->period_min;
      ch->period_slide = 0;
    }
    ch->period = period;
    if (period != 0) ch->step = step_for_period(state->step_base, period);
  }
  if (ch->stretch_step != 0) {
    ch->ramp_from = ch->last_out;
    ch->pos = ch->stretch_pos;
    ch->ramp = 255;
  }
}
