// The page's songs: each one opened from its bytes, laid out and driven by
// the host's library (song layout, song session, the engine driver) in an
// arena of its own, and known to the page by a handle. Bytes come in through
// page_alloc'd memory; failures are values (a 0 handle and page_message()),
// since this build has no exceptions.
//
// A song plays by the plan `modhost render` follows: the song to its end
// rule (find_song_end, one return), then, with an echo, its tail in mode 0;
// the muted channels' pan gains at 0 before every call. The plan is found
// apart from opening (song_find_plan), so that a long song's walk need not
// run where its first sound is made.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "engine_host.h"
#include "format/module_file.h"
#include "page_api.h"
#include "page_song.h"
#include "records.h"
#include "song_layout.h"
#include "song_session.h"
#include "tables.h"

// The rest of the plan from where the song stands now.
void plan_from_here(page_song& s) {
  int32_t tick_len = 0;
  s.main_frames = modhost::find_song_end(*s.session.host, page_longest_song_seconds * s.options.sample_rate, 1, &tick_len);
  s.tail_frames = modhost::echo_tail_frames(s.options.echo_ticks, tick_len);
  s.done = 0;
}



// Opens a module file or a song database of size bytes for the engine at
// rate Hz, with an echo of echo_ticks ticks (0: none) and feedback in 1/256,
// master volume in 1/256, from order position start_order (0..127). 0 when it cannot be played: page_message()
// says why, in modhost's words.
PAGE_EXPORT(song_open)
uint32_t song_open(const uint8_t* bytes, uint32_t size, uint32_t rate, int32_t echo_ticks, int32_t echo_feedback,
                   uint32_t volume, uint32_t start_order) {
  if (!page_input_fits(size, 3)) return 0;  // the song parsed and laid out
  layout_options options;
  options.sample_rate = rate;
  options.echo_ticks = echo_ticks;
  options.echo_feedback = echo_feedback;
  options.master_volume = volume;
  options.start_order = start_order;
  modhost::song_opening opened = modhost::open_song_bytes(std::span<const uint8_t>(bytes, size), options);
  if (!opened.session) return page_fail(opened.error);
  auto s = std::unique_ptr<page_song>(new (std::nothrow) page_song);
  if (!s) return page_fail("out of memory");
  s->session = std::move(*opened.session);
  s->options = options;
  s->title = s->session.song.title();
  s->volume = volume;
  s->playing_order = start_order;
  // The plan's end is found by song_find_plan (a walk over the whole song,
  // too long for an audio thread's first call) or given by song_set_plan;
  // until then the song plays to the cap.
  s->main_frames = page_longest_song_seconds * rate;
  return reinterpret_cast<uint32_t>(s.release());
}

PAGE_EXPORT(song_close) void song_close(uint32_t handle) { delete as_song(handle); }

void render_piece(page_song& s, int16_t* out, uint32_t n) {
  if (s.done == s.main_frames) s.session.host->set_mode(0);
  if (s.muted != 0) s.session.host->set_muted_channels(s.muted);
  std::fill(out, out + 2 * n, int16_t{0});
  const modhost::song_clock before = s.session.host->clock();
  s.session.host->call(out, n);
  const modhost::song_clock after = s.session.host->clock();
  if (after.order_pos != before.order_pos || after.row_offset != before.row_offset) {
    // A row was read in this call: the one the engine stood at before it.
    s.playing_order = before.order_pos;
    s.playing_row = before.row_offset / s.session.song.num_channels;
  }
  s.done += n;
  s.played += n;
}

// Renders up to frames frames (at most 16384) of the plan into the song's
// buffer (song_buffer: interleaved stereo, 16-bit). Returns the frames
// rendered: fewer at the plan's end, 0 after it.
PAGE_EXPORT(song_render) uint32_t song_render(uint32_t handle, uint32_t frames) {
  page_song& s = *as_song(handle);
  const uint64_t total = s.main_frames + s.tail_frames;
  uint32_t made = 0;
  frames = std::min(frames, page_largest_call);
  while (made < frames && s.done < total) {
    const uint64_t part_end = s.done < s.main_frames ? s.main_frames : total;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames - made, part_end - s.done));
    render_piece(s, s.buffer.data() + 2 * made, n);
    made += n;
  }
  return made;
}

PAGE_EXPORT(song_buffer) const int16_t* song_buffer(uint32_t handle) { return as_song(handle)->buffer.data(); }

// The channels whose bit is set (channel 1 = bit 0) are silent, echo sends
// included, from the next call on.
PAGE_EXPORT(song_set_muted) void song_set_muted(uint32_t handle, uint32_t muted) {
  page_song& s = *as_song(handle);
  s.muted = muted;
  s.session.host->set_muted_channels(muted);
}

PAGE_EXPORT(song_set_volume) void song_set_volume(uint32_t handle, uint32_t volume) {
  as_song(handle)->volume = volume;
  as_song(handle)->session.host->set_master_volume(volume);
}

// The plan from where the song stands: what song_open leaves unknown.
PAGE_EXPORT(song_find_plan) void song_find_plan(uint32_t handle) { plan_from_here(*as_song(handle)); }

// The plan as another instance found it for the same song and options:
// main frames of the song, then tail frames of echo.
PAGE_EXPORT(song_set_plan) void song_set_plan(uint32_t handle, uint32_t main_frames, uint32_t tail_frames) {
  page_song& s = *as_song(handle);
  s.main_frames = main_frames;
  s.tail_frames = tail_frames;
}
PAGE_EXPORT(song_main_frames) uint32_t song_main_frames(uint32_t handle) {
  return static_cast<uint32_t>(as_song(handle)->main_frames);
}

// The plan's length in frames (song and echo tail), what is rendered of it,
// and the frames rendered since opening.
PAGE_EXPORT(song_total_frames) uint32_t song_total_frames(uint32_t handle) {
  const page_song& s = *as_song(handle);
  return static_cast<uint32_t>(s.main_frames + s.tail_frames);
}
PAGE_EXPORT(song_done_frames) uint32_t song_done_frames(uint32_t handle) {
  return static_cast<uint32_t>(as_song(handle)->done);
}
PAGE_EXPORT(song_played_frames) uint32_t song_played_frames(uint32_t handle) {
  return static_cast<uint32_t>(as_song(handle)->played);
}

// Where the song stands: the order position and row sounding now (the last
// row the engine read; with one call per render quantum at most one is read
// in a call).
PAGE_EXPORT(song_order) uint32_t song_order(uint32_t handle) { return as_song(handle)->playing_order; }
PAGE_EXPORT(song_row) uint32_t song_row(uint32_t handle) { return as_song(handle)->playing_row; }

// Channel c's level from its record's meter.
PAGE_EXPORT(song_meter) uint32_t song_meter(uint32_t handle, uint32_t c) {
  page_song& s = *as_song(handle);
  if (c >= s.session.song.num_channels) return 0;
  return load_channel(s.session.host->memory(), s.session.layout.channels + c * static_cast<uint32_t>(sizeof(channel_state))).meter;
}

// What the page shows of the song: the 1084 header bytes (title, samples,
// order table), the channel count, the patterns (pattern_count x 64 rows x
// channels cells of 4 bytes), where it was read from.
PAGE_EXPORT(song_header) const uint8_t* song_header(uint32_t handle) { return as_song(handle)->session.song.header.data(); }
PAGE_EXPORT(song_channels) uint32_t song_channels(uint32_t handle) { return as_song(handle)->session.song.num_channels; }
PAGE_EXPORT(song_length) uint32_t song_length(uint32_t handle) { return as_song(handle)->session.song.song_length; }
PAGE_EXPORT(song_pattern_count) uint32_t song_pattern_count(uint32_t handle) {
  return as_song(handle)->session.song.pattern_count;
}
PAGE_EXPORT(song_patterns) const uint8_t* song_patterns(uint32_t handle) {
  return as_song(handle)->session.song.patterns.data();
}
PAGE_EXPORT(song_title) const char* song_title(uint32_t handle) { return as_song(handle)->title.c_str(); }
PAGE_EXPORT(song_title_size) uint32_t song_title_size(uint32_t handle) {
  return static_cast<uint32_t>(as_song(handle)->title.size());
}
// The pattern at order position p (0..127).
PAGE_EXPORT(song_order_pattern) uint32_t song_order_pattern(uint32_t handle, uint32_t p) {
  return p < module_file::order_table_size ? as_song(handle)->session.song.header[module_file::order_table_offset + p] : 0;
}
PAGE_EXPORT(song_is_database) uint32_t song_is_database(uint32_t handle) {
  return as_song(handle)->session.song.source == song_source::song_database ? 1 : 0;
}

// The note 0..59 (C-0 .. B-4) nearest to a cell's period, as the engine
// reads it; 255 for no note (period 0).
PAGE_EXPORT(period_note) uint32_t period_note(uint32_t period) {
  static const std::array<uint8_t, 4096> notes = make_note_table();
  if (period == 0) return 255;
  return notes[std::min<uint32_t>(period, 4095)];
}

