#include "engine_host.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "byte_order.h"
#include "main_callback.h"
#include "records.h"

namespace modhost {

engine_host::engine_host(std::unique_ptr<arena> memory, uint32_t state_address)
    : memory_(std::move(memory)), state_address_(state_address) {}

void engine_host::call(int16_t* buffer, uint32_t frames) {
  main_callback_in(memory_->space(), state_address_, 0, buffer, frames);
}

void engine_host::call_capture(const int16_t* values, uint32_t count) {
  // A capture call only reads the buffer; the engine's signature is the
  // playback one, so hand it a copy it may not write.
  std::vector<int16_t> copy(values, values + count);
  main_callback_in(memory_->space(), state_address_, 0, copy.data(), count);
}

song_clock engine_host::clock() {
  const player_state& s = state();
  song_clock c{};
  c.tick_acc = static_cast<int32_t>(swap32(static_cast<uint32_t>(s.tick_acc)));
  c.tick_len = static_cast<int32_t>(swap32(static_cast<uint32_t>(s.tick_len)));
  c.tick_count = static_cast<int32_t>(swap32(static_cast<uint32_t>(s.tick_count)));
  c.order_pos = swap16(s.order_pos);
  c.row_offset = swap16(s.row_offset);
  return c;
}

uint32_t engine_host::sample_rate() { return swap16(state().sample_rate); }

void engine_host::set_master_volume(uint32_t volume) {
  state().master_volume = static_cast<uint16_t>(std::min<uint32_t>(volume, 65535));
}

void engine_host::set_muted_channels(uint32_t muted) {
  const uint32_t channels = state().num_channels;
  const uint32_t first = swap32(state().channels);
  for (uint32_t c = 0; c < channels; ++c) {
    const channel_state start = channel_start_record(c, channels);
    const bool mute = c < 32 && (muted >> c & 1u) != 0;
    auto* record = memory_->as<channel_state>(first + c * static_cast<uint32_t>(sizeof(channel_state)));
    record->vol_left = mute ? uint16_t{0} : start.vol_left;
    record->vol_right = mute ? uint16_t{0} : start.vol_right;
  }
}

std::vector<uint8_t> engine_host::snapshot() {
  const uint8_t* base = memory_->at(0);
  return std::vector<uint8_t>(base, base + memory_->capacity());
}

void engine_host::restore(const std::vector<uint8_t>& bytes) {
  std::memcpy(memory_->at(0), bytes.data(), std::min<size_t>(bytes.size(), memory_->capacity()));
}

uint32_t frames_to_boundary(const song_clock& clock) {
  // The sequencer's chunk rule: (tick_len - tick_acc) / 256 + 1, truncating
  // toward zero, never below 0.
  int64_t size = (static_cast<int64_t>(clock.tick_len) - clock.tick_acc) / 256 + 1;
  if (size < 0) size = 0;
  return static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}

uint64_t echo_tail_frames(int32_t echo_ticks, int32_t tick_len) {
  return static_cast<uint64_t>(echo_ticks) * static_cast<uint64_t>(tick_len >> 8);
}

uint64_t find_song_end(engine_host& host, uint64_t cap_frames, uint32_t loops,
                       int32_t* end_tick_len) {
  const std::vector<uint8_t> saved = host.snapshot();

  // Silent voices: sequencing depends on the pattern cells alone, so the
  // search runs with every sample pointer cleared and renders almost nothing.
  player_state& s = host.state();
  if (s.samples != 0 && s.samples <= host.memory().capacity() &&
      host.memory().capacity() - s.samples >= 31 * 4) {
    std::memset(host.memory().at(s.samples), 0, 31 * 4);
  }
  const uint32_t channels = s.num_channels;
  s.render_buf = 0;
  s.echo_buf = 0;

  std::vector<int16_t> buffer;
  auto run = [&](uint64_t frames) {
    while (true) {
      auto piece = static_cast<uint32_t>(std::min<uint64_t>(frames, 65535));
      if (buffer.size() < 2u * piece) buffer.resize(2u * piece);
      host.call(buffer.data(), piece);
      frames -= piece;
      if (frames == 0) break;
    }
  };

  std::bitset<65536> played;  // since the last return
  uint32_t returns = 0;
  bool entering = true;  // the next row read enters an order position
  uint64_t done = 0;
  uint64_t end = cap_frames;
  while (done < cap_frames) {
    song_clock c = host.clock();
    if (c.tick_count <= 0) break;  // speed 0: no row comes again
    uint64_t size = frames_to_boundary(c);
    if (done + size > cap_frames) break;
    if (c.tick_count == 1) {
      // This boundary reads the row at (order_pos, row_offset).
      if (entering) {
        if (played[c.order_pos]) {
          if (++returns == loops) {
            end = done + size;
            run(size);  // the row read at the end, for the tick length after it
            break;
          }
          played.reset();
        }
        played[c.order_pos] = true;
      }
      run(size);
      song_clock after = host.clock();
      if (after.tick_count <= 0) {
        // The row set speed 0: its tick is the song's last.
        end = std::min<uint64_t>(cap_frames, done + size + frames_to_boundary(after));
        break;
      }
      uint32_t next = static_cast<uint32_t>(c.row_offset) + channels;
      entering = !(after.order_pos == c.order_pos && after.row_offset == next &&
                   next < 64u * channels);
    } else {
      run(size);
    }
    if (size == 0 && host.clock().tick_count == c.tick_count && host.clock().tick_acc == c.tick_acc) {
      break;  // the engine did not move on: no end to find
    }
    done += size;
  }
  if (end_tick_len) *end_tick_len = host.clock().tick_len;
  host.restore(saved);
  return end;
}

}  // namespace modhost
