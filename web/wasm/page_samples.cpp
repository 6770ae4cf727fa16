// The page's view of a song's samples: each one's values as the host reads
// them, in the words modhost info uses, its data for a drawing of the
// waveform, and a preview of it alone through the engine's preview record
// (host/sample_preview.h), which song_render then plays.
//
// song_sample_text puts in page_output() one line of tab-separated fields:
//   name  length  loop_start  loop_len  finetune  volume  directives  echo_level
// (lengths in bytes as the engine plays them; loop_len 0: no loop).

#include <cstdint>
#include <string>

#include "page_api.h"
#include "page_song.h"
#include "sample_preview.h"
#include "song_data.h"
#include "song_layout.h"

PAGE_EXPORT(song_sample_text) uint32_t song_sample_text(uint32_t handle, uint32_t index) {
  if (index >= 31) return page_fail("no such sample");
  const song_sample& sm = as_song(handle)->session.song.samples[index];
  const std::string line = printable_name(sm.name) + "\t" + std::to_string(sm.length) + "\t" +
                           std::to_string(sm.loop_start) + "\t" + std::to_string(sm.loop_len > 2 ? sm.loop_len : 0) +
                           "\t" + std::to_string(sm.finetune) + "\t" + std::to_string(sm.volume) + "\t" +
                           directive_letters(sm.name) + "\t" + std::to_string(echo_level(sm.name[21])) + "\n";
  page_keep_output(line);
  return 1;
}

// A sample's signed 8-bit data (song_sample_text's length bytes).
PAGE_EXPORT(song_sample_data) const uint8_t* song_sample_data(uint32_t handle, uint32_t index) {
  return index < 31 ? as_song(handle)->session.song.samples[index].data.data() : nullptr;
}

// Makes the song's plan sample index (0..30) alone at note (0..59), from
// its start: 1, or 0 for an empty sample (the plan is then nothing).
PAGE_EXPORT(song_preview) uint32_t song_preview(uint32_t handle, uint32_t index, uint32_t note) {
  page_song& s = *as_song(handle);
  modhost::engine_host& host = *s.session.host;
  const modhost::preview_start started =
      modhost::start_preview(host, s.session.song, s.session.layout, index, note, s.options.sample_rate);
  s.done = 0;
  s.main_frames = started.main_frames;
  s.tail_frames = started.empty ? 0 : modhost::echo_tail_frames(s.options.echo_ticks, host.clock().tick_len);
  return started.empty ? 0 : 1;
}
