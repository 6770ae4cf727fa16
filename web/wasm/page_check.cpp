// The page's check of a song: the findings of `modhost check`, from the
// host's walks and findings and a render by the plan the page plays (the
// same as `modhost render`'s), in the check's words. The result goes to
// page_output() as lines of tab-separated fields:
//
//   length  <on the handheld>  <in a tracker>
//   sound   <peak dBFS or "silent">  <values held at the limit>
//   finding <kind>  <the line modhost check prints>  <order,pattern,row,channel;...>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine_host.h"
#include "format/module_file.h"
#include "page_api.h"
#include "song_check.h"
#include "song_session.h"
#include "song_walk.h"
#include "stored_samples.h"
#include "sound_level.h"

namespace {

// The song's whole plan rendered into a meter, at the master volume the
// host has now; the arena is put back as it was.
sound_level rendered_level(modhost::engine_host& host, uint64_t frames, uint64_t tail, uint32_t muted) {
  const std::vector<uint8_t> start = host.snapshot();
  std::vector<int16_t> buffer(2 * 4096);
  sound_level level;
  for (uint64_t done = 0; done < frames + tail;) {
    if (done == frames) host.set_mode(0);
    const uint64_t part_end = done < frames ? frames : frames + tail;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(4096, part_end - done));
    if (muted != 0) host.set_muted_channels(muted);
    std::fill(buffer.data(), buffer.data() + 2 * n, int16_t{0});
    host.call(buffer.data(), n);
    add_frames(level, buffer.data(), n);
    done += n;
  }
  host.restore(start);
  return level;
}

}  // namespace

// Checks a song file with the page's options (rate, echo, volume, the
// channels muted). 1 with the lines above in page_output(); 0 with
// page_message() when the bytes are no song.
PAGE_EXPORT(song_check)
uint32_t song_check(const uint8_t* bytes, uint32_t size, uint32_t rate, int32_t echo_ticks, int32_t echo_feedback,
                    uint32_t volume, uint32_t muted) {
  if (!page_input_fits(size, 6)) return 0;  // the song laid out, its walks and its render
  const std::span<const uint8_t> file(bytes, size);
  layout_options options;
  options.sample_rate = rate;
  options.echo_ticks = echo_ticks;
  options.echo_feedback = echo_feedback;
  options.master_volume = volume;
  modhost::song_opening opened = modhost::open_song_bytes(file, options);
  if (!opened.session) return page_fail(opened.error);
  modhost::engine_host& host = *opened.session->host;
  const song_file& song = opened.session->song;

  const song_walks walks = walk_song(file, signature_rule::known_only, static_cast<double>(page_longest_song_seconds));
  if (!walks.song) return page_fail(walks.error);
  const uint64_t cap = page_longest_song_seconds * rate;
  int32_t tick_len = 0;
  const uint64_t frames = modhost::find_song_end(host, cap, 1, &tick_len);
  const uint64_t tail = modhost::echo_tail_frames(echo_ticks, tick_len);
  const song_length handheld{static_cast<double>(frames) / rate, frames >= cap};

  sound_report sound;
  sound.sample_rate = rate;
  sound.volume = volume;
  sound.packed_samples = find_stored_samples(file, song).any_packed;
  sound.level = rendered_level(host, frames, tail, muted);
  if (sound.level.clipped > 0) {
    host.set_master_volume(1);
    sound.quiet = rendered_level(host, frames, tail, muted);
    host.set_master_volume(volume);
    sound.first_clipped_row = played_row_at(host, song, *sound.level.first_clipped_frame);
  }
  const std::vector<finding> findings = song_findings(file, walks, handheld, &sound);

  std::string out = "length\t" + minutes_text(handheld.seconds) + (handheld.capped ? " (the cap)" : "") + "\t" +
                    minutes_text(walks.tracker.seconds) + "\n";
  char line[96];
  if (auto db = sound.level.peak_dbfs()) {
    std::snprintf(line, sizeof line, "sound\tpeak %.2f dBFS\t%llu\n", *db,
                  static_cast<unsigned long long>(sound.level.clipped));
  } else {
    std::snprintf(line, sizeof line, "sound\tsilent\t0\n");
  }
  out += line;
  for (const finding& f : findings) {
    out += std::string("finding\t") + finding_kind_name(f.kind) + "\t" + finding_text(f) + "\t";
    for (const cell_place& p : f.cells) {
      out += std::to_string(p.order) + "," + std::to_string(p.pattern) + "," + std::to_string(p.row) + "," +
             std::to_string(p.channel) + ";";
    }
    out += "\n";
  }
  page_keep_output(out);
  return 1;
}
