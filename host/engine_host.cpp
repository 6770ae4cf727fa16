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

uint32_t engine_host::row() {
  const uint32_t channels = state().num_channels;
  return channels == 0 ? 0u : swap16(state().row_offset) / channels;
}

uint32_t engine_host::sample_rate() { return swap16(state().sample_rate); }

void engine_host::set_order_position(uint32_t order) {
  state().order_pos = swap16(static_cast<uint16_t>(order));
  state().row_offset = 0;
}

uint32_t engine_host::start_render_copy(uint32_t step) {
  const uint32_t address = memory_->allocate(render_copy_bytes, 4);
  player_state& s = state();
  s.render_buf = swap32(address);
  s.render_pos = 0;
  s.render_step = static_cast<int32_t>(swap32(step));
  return address;
}

uint32_t engine_host::render_copy_count() {
  const auto produced = static_cast<int32_t>(swap32(static_cast<uint32_t>(state().render_pos)));
  return static_cast<uint32_t>(std::clamp<int32_t>(produced, 0, static_cast<int32_t>(render_copy_bytes)));
}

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

tick_walk::tick_walk(engine_host& host) : host_(host), clock_(host.clock()) {}

bool tick_walk::advance() {
  const song_clock before = clock_;
  const uint32_t size = frames_to_next();
  // A call of no frames still handles a boundary that is due before the
  // first frame: the engine is called at least once.
  uint32_t left = size;
  do {
    const uint32_t piece = std::min<uint32_t>(left, 65535);
    if (buffer_.size() < 2u * piece) buffer_.resize(2u * piece);
    host_.call(buffer_.data(), piece);
    left -= piece;
  } while (left > 0);
  clock_ = host_.clock();
  done_ += size;
  if (before.tick_count == 1) {
    const uint32_t channels = host_.state().num_channels;
    const uint32_t next = static_cast<uint32_t>(before.row_offset) + channels;
    entering_ = !(clock_.order_pos == before.order_pos && clock_.row_offset == next &&
                  next < 64u * channels);
  }
  return !(size == 0 && clock_.tick_count == before.tick_count && clock_.tick_acc == before.tick_acc);
}

namespace {

// Sequencing depends on the pattern cells alone: with every sample pointer
// cleared and no render copy or echo the engine renders almost nothing.
void silence(engine_host& host) {
  player_state& s = host.state();
  if (s.samples != 0 && s.samples <= host.memory().capacity() &&
      host.memory().capacity() - s.samples >= 31 * 4) {
    std::memset(host.memory().at(s.samples), 0, 31 * 4);
  }
  s.render_buf = 0;
  s.echo_buf = 0;
}

using position_set = std::bitset<65536>;

// The order positions that the song, played from its first position, enters
// before it first enters the one the clock points at now (all it enters up
// to its first return when it never gets there), within cap_frames. Puts the
// arena back as it was.
position_set positions_before(engine_host& host, uint64_t cap_frames) {
  position_set before;
  const uint16_t start = host.clock().order_pos;
  if (start == 0) return before;
  const std::vector<uint8_t> saved = host.snapshot();
  host.set_order_position(0);
  tick_walk walk(host);
  while (!walk.stopped() && walk.frames_done() + walk.frames_to_next() <= cap_frames) {
    if (walk.enters_position()) {
      const uint16_t at = walk.clock().order_pos;
      if (at == start || before[at]) break;
      before[at] = true;
    }
    if (!walk.advance()) break;
  }
  host.restore(saved);
  return before;
}

}  // namespace

uint64_t find_song_end(engine_host& host, uint64_t cap_frames, uint32_t loops,
                       int32_t* end_tick_len) {
  const std::vector<uint8_t> saved = host.snapshot();
  silence(host);

  position_set played = positions_before(host, cap_frames);  // since the last return
  uint32_t returns = 0;
  uint64_t end = cap_frames;
  tick_walk walk(host);
  while (walk.frames_done() < cap_frames && !walk.stopped()) {
    const uint64_t done = walk.frames_done();
    const uint64_t size = walk.frames_to_next();
    if (done + size > cap_frames) break;
    if (walk.enters_position()) {
      const uint16_t at = walk.clock().order_pos;
      if (played[at]) {
        if (++returns == loops) {
          end = done + size;
          walk.advance();  // the row read at the end, for the tick length after it
          break;
        }
        played.reset();
      }
      played[at] = true;
    }
    const bool row_read = walk.reads_row();
    if (!walk.advance()) break;  // the engine did not move on: no end to find
    if (row_read && walk.stopped()) {
      // The row set speed 0: its tick is the song's last.
      end = std::min<uint64_t>(cap_frames, walk.frames_done() + frames_to_boundary(walk.clock()));
      break;
    }
  }
  if (end_tick_len) *end_tick_len = host.clock().tick_len;
  host.restore(saved);
  return end;
}

std::optional<song_position> position_at(engine_host& host, uint64_t frame) {
  const std::vector<uint8_t> saved = host.snapshot();
  std::optional<song_position> playing;
  tick_walk walk(host);
  while (walk.frames_done() + walk.frames_to_next() <= frame) {
    if (walk.reads_row()) playing = song_position{walk.clock().order_pos, host.row()};
    if (!walk.advance()) break;
  }
  host.restore(saved);
  return playing;
}

song_length handheld_length(engine_host& host, uint32_t rate) {
  const uint64_t cap = longest_song_seconds * rate;
  const uint64_t frames = find_song_end(host, cap);
  return {static_cast<double>(frames) / rate, frames >= cap};
}

}  // namespace modhost
