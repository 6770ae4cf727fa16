// Seeking in a song without playing it from its start: a walk over the whole
// plan keeps the bytes the engine changes (player_state, the channel and
// preview records, the echo ring) every few seconds, and the frame of every
// row read. A seek starts from the nearest point before it and renders on to
// the frame asked for; the state it hands out is loaded by another instance
// of the same song (the audio worklet's) in one copy, so the thread that
// makes the sound never renders to seek.
//
// A state handed out, little-endian 32-bit words, then bytes:
//   frame (low, high)  order position  row  n_state  n_echo
//   n_state bytes from player_state up to the song block, n_echo of the ring

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine_host.h"
#include "page_api.h"
#include "page_song.h"

namespace {

constexpr uint32_t header_words = 6;
// Bytes all of a song's seek points may take: with a long echo (a ring of
// up to a few hundred KB in each) the points lie further apart instead.
constexpr uint64_t points_bytes_limit = 48u << 20;

uint32_t state_bytes(const page_song& s) { return s.session.layout.song - s.session.layout.state; }
uint32_t echo_bytes(const page_song& s) { return s.session.layout.echo_buf == 0 ? 0 : s.session.layout.echo_bytes; }

void put_word(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t word(const uint8_t* at) {
  return at[0] | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The song's changing bytes and where it stands, as a state.
std::vector<uint8_t> save_state(page_song& s) {
  const uint32_t n_state = state_bytes(s);
  const uint32_t n_echo = echo_bytes(s);
  std::vector<uint8_t> out(4 * header_words + n_state + n_echo);
  put_word(&out[0], static_cast<uint32_t>(s.done));
  put_word(&out[4], static_cast<uint32_t>(s.done >> 32));
  put_word(&out[8], s.playing_order);
  put_word(&out[12], s.playing_row);
  put_word(&out[16], n_state);
  put_word(&out[20], n_echo);
  arena& memory = s.session.host->memory();
  std::memcpy(&out[4 * header_words], memory.at(s.session.layout.state), n_state);
  if (n_echo != 0) std::memcpy(&out[4 * header_words + n_state], memory.at(s.session.layout.echo_buf), n_echo);
  return out;
}

// Puts a state back; false when it is no state of this song's layout.
bool load_state(page_song& s, const uint8_t* bytes, uint32_t size) {
  const uint32_t n_state = state_bytes(s);
  const uint32_t n_echo = echo_bytes(s);
  if (size != 4 * header_words + n_state + n_echo || word(bytes + 16) != n_state || word(bytes + 20) != n_echo) {
    return false;
  }
  arena& memory = s.session.host->memory();
  std::memcpy(memory.at(s.session.layout.state), bytes + 4 * header_words, n_state);
  if (n_echo != 0) std::memcpy(memory.at(s.session.layout.echo_buf), bytes + 4 * header_words + n_state, n_echo);
  s.done = word(bytes) | static_cast<uint64_t>(word(bytes + 4)) << 32;
  s.playing_order = word(bytes + 8);
  s.playing_row = word(bytes + 12);
  // The point was kept at another volume or with other channels muted.
  s.session.host->set_master_volume(s.volume);
  s.session.host->set_muted_channels(s.muted);
  return true;
}

// Renders the song on by one piece of at most `limit` frames that ends at
// the next tick boundary, if that comes sooner, so that a piece reads at
// most one row and the row sounding stays known. Returns the row read at
// the piece's end, if one is: its clock before the piece.
std::optional<modhost::song_clock> advance(page_song& s, uint64_t limit, bool& stuck) {
  modhost::engine_host& host = *s.session.host;
  const modhost::song_clock clock = host.clock();
  const uint32_t to_boundary = modhost::frames_to_boundary(clock);
  uint64_t n = std::min<uint64_t>({to_boundary, limit, page_largest_call});
  if (n == 0 && (to_boundary != 0 || stuck)) n = 1;  // a boundary that moved nothing: on by a frame
  // A row read where the song part ends (its return) never sounds.
  const bool reads_row = s.done + n < s.main_frames && clock.tick_count == 1 && n == to_boundary;
  render_piece(s, s.buffer.data(), static_cast<uint32_t>(n));
  const modhost::song_clock after = host.clock();
  stuck = n == 0 && after.tick_acc == clock.tick_acc && after.tick_count == clock.tick_count;
  if (!reads_row) return std::nullopt;
  return clock;
}

// Renders on from where the song stands to frame `to` of the plan (or its
// end), the frames thrown away.
void render_to(page_song& s, uint64_t to) {
  to = std::min(to, s.main_frames + s.tail_frames);
  bool stuck = false;
  while (s.done < to) {
    const uint64_t part_end = s.done < s.main_frames ? std::min(to, s.main_frames) : to;
    advance(s, part_end - s.done, stuck);
  }
}

}  // namespace

// Walks the whole plan from the song's start (as opened): finds the plan,
// keeps a point every `every` frames (rounded up to a render quantum of 128)
// and the frame of every row read, and stands at the start again. Returns
// the number of rows read (song_rows).
PAGE_EXPORT(song_walk) uint32_t song_walk(uint32_t handle, uint32_t every) {
  page_song& s = *as_song(handle);
  modhost::engine_host& host = *s.session.host;
  s.done = 0;
  plan_from_here(s);
  const std::vector<uint8_t> start = host.snapshot();
  const uint32_t start_order = s.playing_order;
  const uint64_t point_bytes = 4 * header_words + state_bytes(s) + echo_bytes(s);
  const uint64_t total_frames = s.main_frames + s.tail_frames;
  const uint64_t fewest = (total_frames * point_bytes + points_bytes_limit - 1) / points_bytes_limit;
  const uint64_t spacing = std::max<uint64_t>({128, every, fewest});
  s.point_every = static_cast<uint32_t>(std::min<uint64_t>((spacing + 127) / 128 * 128, UINT32_MAX / 2));
  s.points.clear();
  s.rows.clear();
  const uint32_t channels = s.session.song.num_channels;
  const uint64_t total = s.main_frames + s.tail_frames;
  bool stuck = false;
  while (s.done < total) {
    if (s.done % s.point_every == 0 && s.points.size() * s.point_every == s.done) s.points.push_back(save_state(s));
    const uint64_t next_point = (s.done / s.point_every + 1) * s.point_every;
    const uint64_t part_end = s.done < s.main_frames ? s.main_frames : total;
    const std::optional<modhost::song_clock> read = advance(s, std::min(next_point, part_end) - s.done, stuck);
    if (read) {
      s.rows.insert(s.rows.end(), {static_cast<uint32_t>(s.done), read->order_pos,
                                   static_cast<uint32_t>(read->row_offset / channels)});
    }
  }
  host.restore(start);
  s.done = 0;
  s.played = 0;
  s.playing_order = start_order;
  s.playing_row = 0;
  return static_cast<uint32_t>(s.rows.size() / 3);
}

// Every row the walk saw read: frame, order position, row, as 32-bit words.
PAGE_EXPORT(song_rows) const uint32_t* song_rows(uint32_t handle) { return as_song(handle)->rows.data(); }

// Seeks to frame `frame` of the plan from the walk's nearest point before it
// and keeps the song's state there for song_state/song_state_size. 0 before
// a walk.
PAGE_EXPORT(song_seek) uint32_t song_seek(uint32_t handle, uint32_t frame) {
  page_song& s = *as_song(handle);
  if (s.points.empty()) return 0;
  const std::size_t index = std::min<std::size_t>(frame / s.point_every, s.points.size() - 1);
  const std::vector<uint8_t>& point = s.points[index];
  if (!load_state(s, point.data(), static_cast<uint32_t>(point.size()))) return 0;
  render_to(s, frame);
  s.state_out = save_state(s);
  return 1;
}
PAGE_EXPORT(song_state) const uint8_t* song_state(uint32_t handle) { return as_song(handle)->state_out.data(); }
PAGE_EXPORT(song_state_size) uint32_t song_state_size(uint32_t handle) {
  return static_cast<uint32_t>(as_song(handle)->state_out.size());
}

// Puts a state that song_seek made in another instance of the same song and
// options in place: the song plays on from its frame. 0 (nothing changed)
// when the bytes are no state of this song.
PAGE_EXPORT(song_load_state) uint32_t song_load_state(uint32_t handle, const uint8_t* bytes, uint32_t size) {
  return load_state(*as_song(handle), bytes, size) ? 1 : 0;
}
