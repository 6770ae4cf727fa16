// Song data access: sample headers, sample table, note and period tables.
#include "song_data.h"

#include "channel_state.h"
#include "player_state.h"

uint32_t directive_flags(const uint8_t* name) {
  if (name[0] != '@') return 0;
  uint32_t flags = 0;
  for (uint32_t i = 1; i < 20; ++i) {
    switch (name[i]) {
      case '@': return flags;
      case 'A': flags |= directive_smooth; break;
      case 'S': flags |= directive_glide; break;
      case 'D': flags |= directive_drive; break;
      case 'C': flags |= directive_filter; break;
      case 'R': flags |= directive_wave; break;
      case 'W': flags |= directive_sweep; break;
      default: break;
    }
  }
  return flags;
}

const uint8_t* sample_header(const call_context& call, uint32_t index) {
  const uint8_t* pointers = song_block(call) + sample_pointer_offset;
  return resolve(call.space, load_le32(pointers + 4 * index), sample_header_bytes, 2);
}

uint32_t sample_data_address(const call_context& call, uint32_t index) {
  const uint8_t* table = resolve(call.space, call.state->samples, 4 * sample_count, 4);
  return load_le32(table + 4 * index);
}

int32_t period_entry(const call_context& call, uint32_t index) {
  const uint8_t* periods = resolve(call.space, call.state->period_table, 2 * period_table_entries, 2);
  return static_cast<int32_t>(load_le16(periods + 2 * (index < period_table_entries ? index : 0u)));
}

int32_t table_period(const call_context& call, uint32_t finetune, uint32_t note) {
  return period_entry(call, (finetune & 15u) * notes_per_row + (note > 59u ? 59u : note));
}

int32_t note_period(const call_context& call, uint32_t finetune, uint32_t cell_period) {
  const uint8_t* notes = resolve(call.space, call.state->note_table, note_table_entries, 1);
  return table_period(call, finetune, notes[cell_period & 0xFFFu]);
}
