// Row interpreter (worknote) and tick effects (effect).
#include "row_interpreter.h"

#include "arith.h"
#include "song_data.h"

namespace {

constexpr int32_t slide_period_max = 1814;
constexpr int32_t slide_period_min = 54;
constexpr int32_t porta_period_max = 1900;
constexpr int32_t porta_period_min = 10;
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
  if (c.command == 3) return;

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
  ch->end = ch->loop_len > 2 ? static_cast<uint16_t>(ch->loop_start + ch->loop_len) : ch->length;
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
  if (x == 255) {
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
    case 1:
      ch->period = sub32(ch->period, y);
      ch->step = step_for_period(call.state->step_base, ch->period);
      break;
    case 2:
      ch->period = add32(ch->period, y);
      ch->step = step_for_period(call.state->step_base, ch->period);
      break;
    case 10: {
      const int8_t v = to8(ch->volume + y);
      ch->volume = v > 64 ? int8_t{64} : v;
      break;
    }
    case 11: {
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
  if (c.command == 8 && c.param != 255 &&
      current_finetune(call, ch) * notes_per_row + c.param + 12 >= period_table_entries) {
    c.command = 0;
  }

  ch->period_slide = 0;
  ch->vol_up = 0;
  ch->vol_down = 0;
  if (c.command != 8) ch->stretch_step = 0;

  const int32_t x = static_cast<int32_t>(c.param);
  switch (c.command) {
    case 1:
      ch->period_slide = x != 0 ? to16(neg32(x)) : ch->slide_param;
      ch->slide_param = ch->period_slide;
      ch->period_max = slide_period_max;
      ch->period_min = slide_period_min;
      ch->glide_speed = neg32(ch->slide_param);
      ch->glide_target = glide_step_max;
      break;
    case 2:
      ch->period_slide = x != 0 ? to16(x) : ch->slide_param;
      ch->slide_param = ch->period_slide;
      ch->period_max = slide_period_max;
      ch->period_min = slide_period_min;
      ch->glide_speed = ch->slide_param;
      ch->glide_target = glide_step_min;
      break;
    case 3:
      tone_portamento(call, ch, x);
      break;
    case 6:
      ch->sweep_speed = x * 64;
      break;
    case 7:
      ch->res_speed = x << 17;
      ch->cutoff = x;
      break;
    case 8:
      second_cursor(call, ch, c.param);
      break;
    case 9:
      ch->pos = c.param << 24;
      break;
    case 10:
      ch->vol_up = static_cast<uint16_t>(c.param >> 4);
      ch->vol_down = static_cast<uint16_t>(c.param & 15u);
      break;
    case 11:
      st->order_pos = static_cast<uint16_t>(c.param < order_table_entries ? c.param : 0u);
      st->row_offset = 0;
      break;
    case 12:
      ch->volume = to8(x);
      break;
    case 13: {
      uint32_t order = (st->order_pos + 1u) & 0xFFFFu;
      if (order >= song_block(call)[song_length_offset]) order = 0;
      st->order_pos = static_cast<uint16_t>(order);
      const uint32_t row = c.param < pattern_rows ? c.param : 0u;
      st->row_offset = static_cast<uint16_t>(row * call.num_channels);
      break;
    }
    case 14:
      extended(call, ch, c.param);
      break;
    case 15:
      if (c.param <= 31) {
        st->speed = x;
        st->tick_count = x;
      } else {
        st->tempo = x;
        st->tick_len = static_cast<int32_t>(static_cast<uint32_t>(st->sample_rate) * 6400u /
                                            (c.param * 10u));
      }
      break;
    default:  // 0, 4, 5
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
