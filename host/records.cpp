#include "records.h"

#include <cstddef>
#include <cstring>

#include "song_data.h"

namespace {

bool in_arena(const arena& memory, uint32_t address, std::size_t bytes) {
  return address != 0 && static_cast<uint64_t>(address) + bytes <= memory.capacity();
}

// Reverses the bytes of the width-byte field at offset.
void reverse_field(uint8_t* record, std::size_t offset, std::size_t width) {
  for (std::size_t i = 0; i < width / 2; ++i) {
    const uint8_t t = record[offset + i];
    record[offset + i] = record[offset + width - 1 - i];
    record[offset + width - 1 - i] = t;
  }
}

struct field {
  std::size_t offset;
  std::size_t width;
};

// Big-endian fields of the player block: those exchanged per call and the
// three of the render copy that stay big-endian at all times.
constexpr field player_big_endian[] = {
    {offsetof(player_state, render_buf), 4},   {offsetof(player_state, render_pos), 4},
    {offsetof(player_state, render_step), 4},  {offsetof(player_state, channels), 4},
    {offsetof(player_state, tick_acc), 4},     {offsetof(player_state, tick_len), 4},
    {offsetof(player_state, tick_count), 4},   {offsetof(player_state, speed), 4},
    {offsetof(player_state, tempo), 4},        {offsetof(player_state, preview), 4},
    {offsetof(player_state, period_table), 4}, {offsetof(player_state, step_base), 4},
    {offsetof(player_state, note_table), 4},   {offsetof(player_state, callback_flag), 4},
    {offsetof(player_state, order_pos), 2},    {offsetof(player_state, row_offset), 2},
    {offsetof(player_state, playing), 2},      {offsetof(player_state, sample_rate), 2},
};

constexpr field preview_big_endian[] = {
    {offsetof(channel_state, echo_send), 4},  {offsetof(channel_state, data), 4},
    {offsetof(channel_state, step), 4},       {offsetof(channel_state, pos), 4},
    {offsetof(channel_state, length), 2},     {offsetof(channel_state, loop_start), 2},
    {offsetof(channel_state, loop_len), 2},   {offsetof(channel_state, end), 2},
};

template <class Record>
Record from_bytes(const uint8_t (&bytes)[sizeof(Record)]) {
  Record values;
  std::memcpy(&values, bytes, sizeof(Record));
  return values;
}

template <class Record, std::size_t N>
bool store(arena& memory, uint32_t address, const Record& values, const field (&big)[N]) {
  if (!in_arena(memory, address, sizeof(Record))) return false;
  uint8_t* bytes = memory.at(address);
  std::memcpy(bytes, &values, sizeof(Record));
  for (const field& f : big) reverse_field(bytes, f.offset, f.width);
  return true;
}

template <class Record, std::size_t N>
Record load(const arena& memory, uint32_t address, const field (&big)[N]) {
  uint8_t bytes[sizeof(Record)] = {};
  if (!in_arena(memory, address, sizeof(Record))) return from_bytes<Record>(bytes);
  std::memcpy(bytes, memory.at(address), sizeof(Record));
  for (const field& f : big) reverse_field(bytes, f.offset, f.width);
  return from_bytes<Record>(bytes);
}

constexpr field no_fields[1] = {{0, 0}};

}  // namespace

bool store_player_state(arena& memory, uint32_t address, const player_state& values) {
  return store(memory, address, values, player_big_endian);
}

player_state load_player_state(const arena& memory, uint32_t address) {
  return load<player_state>(memory, address, player_big_endian);
}

bool store_channel(arena& memory, uint32_t address, const channel_state& values) {
  return store(memory, address, values, no_fields);
}

channel_state load_channel(const arena& memory, uint32_t address) {
  return load<channel_state>(memory, address, no_fields);
}

bool store_preview(arena& memory, uint32_t address, const channel_state& values) {
  return store(memory, address, values, preview_big_endian);
}

channel_state load_preview(const arena& memory, uint32_t address) {
  return load<channel_state>(memory, address, preview_big_endian);
}

player_state song_start_state(uint16_t sample_rate) {
  player_state s;
  std::memset(&s, 0, sizeof s);
  s.mode = 2;
  s.playing = 1;
  s.master_volume = 256;
  s.capture_count = 60000;
  s.sample_rate = sample_rate;
  s.speed = 6;
  s.tempo = starting_tempo;
  s.tick_len = tick_len_for_tempo(sample_rate, starting_tempo);
  s.tick_count = 1;
  s.tick_acc = s.tick_len + 256;
  return s;
}

uint32_t largest_echo_len(uint32_t sample_rate, int32_t echo_ticks) {
  if (echo_ticks <= 0) return 0;
  // The slowest tempo a command can set gives the longest tick; the starting
  // tempo 125 gives a shorter one.
  const uint32_t longest = static_cast<uint32_t>(tick_len_for_tempo(sample_rate, 32));
  const uint64_t len = uint64_t{static_cast<uint32_t>(echo_ticks)} * (longest >> 8);
  return len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(len);
}

uint32_t echo_ring_bytes(uint16_t sample_rate, int32_t echo_ticks) {
  const uint32_t len = largest_echo_len(sample_rate, echo_ticks);
  return len + (len & 1u);
}

channel_state preview_start_record(const uint8_t* header, uint32_t data, int32_t step) {
  // The fields the row interpreter sets when a cell starts a note; the
  // preview path reads no others than these and res_shift.
  channel_state c;
  std::memset(&c, 0, sizeof c);
  c.res_shift = 1;
  c.flags = directive_flags(header);
  c.echo_send = echo_level(header[21]);
  c.data = data;
  c.length = static_cast<uint16_t>(load_le16(header + 22));
  c.loop_start = static_cast<uint16_t>(load_le16(header + 26));
  c.loop_len = static_cast<uint16_t>(load_le16(header + 28));
  c.volume = static_cast<int8_t>(header[25]);
  c.step = step;
  c.glide_target = step;
  c.cutoff = 255;
  c.end = voice_end(c.length, c.loop_start, c.loop_len);
  return c;
}

channel_state channel_start_record(uint32_t channel, uint32_t num_channels) {
  channel_state c;
  std::memset(&c, 0, sizeof c);
  const uint16_t own = static_cast<uint16_t>(num_channels == 0 ? 0 : 128 / num_channels);
  const uint16_t other = static_cast<uint16_t>(own / 4);
  const bool left = channel % 4 == 0 || channel % 4 == 3;
  c.vol_left = left ? own : other;
  c.vol_right = left ? other : own;
  c.res_shift = 1;
  return c;
}
