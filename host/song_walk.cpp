// What both walks share: the rows they reach, and both walks of a file's bytes.

#include "song_walk.h"

#include <cstring>

#include "format/module_file.h"
#include "song_data.h"

const char* timing_name(tracker_timing timing) { return timing == tracker_timing::vblank ? "vblank" : "cia"; }

const char* timing_words(tracker_timing timing) {
  return timing == tracker_timing::vblank ? "vertical blank, every F a speed of 20 ms ticks"
                                          : "timer, F of 32 or more a tempo";
}

bool song_walk::reaches(uint32_t order, uint32_t row) const { return !visits(order, row).empty(); }

const std::vector<uint32_t>& song_walk::visits(uint32_t order, uint32_t row) const {
  static const std::vector<uint32_t> none;
  const size_t at = size_t{order} * pattern_rows + row;
  return at < visits_by_row.size() ? visits_by_row[at] : none;
}

song_length walk_length(const song_walk& walk) { return {walk.seconds, walk.capped()}; }

song_length tracker_length(const song_file& song, double cap_seconds) {
  return walk_length(walk_tracker(song, guess_timing(song, cap_seconds).timing, cap_seconds));
}

song_walks walk_song(std::span<const uint8_t> bytes, signature_rule rule, double cap_seconds,
                     std::optional<tracker_timing> timing, std::optional<uint32_t> mk_channels) {
  song_walks walks;
  parse_result parsed = parse_song(bytes, rule);
  if (!parsed.song) {
    walks.error = parsed.error;
    return walks;
  }
  walks.song = std::move(parsed.song);
  walks.channels.channels = walks.song->num_channels;
  if (walks.song->source == song_source::module_file) {
    walks.channels = read_tracker_channels(bytes);
    walks.channels_reason = walks.channels.reason;
    const bool mk = std::memcmp(walks.song->header.data() + module_file::signature_offset, "M.K.", 4) == 0;
    if (mk && mk_channels && (*mk_channels == 4 || *mk_channels == 8) && *mk_channels != walks.channels.channels) {
      walks.channels.channels = *mk_channels;
      walks.channels.eight_channel_mk = *mk_channels == 8;
      walks.channels_reason = "asked for";
    }
    if (walks.channels.channels != walks.song->num_channels) {
      // The same bytes under the signature of the channels the tracker reads.
      std::vector<uint8_t> as_read(bytes.begin(), bytes.end());
      std::memcpy(as_read.data() + module_file::signature_offset, walks.channels.channels == 8 ? "8CHN" : "M.K.", 4);
      walks.tracker_song = parse_song(as_read, rule).song;
      // The header as the file has it: the reading of its signature (a
      // "M.K." song's D and timing) stays the file's.
      if (walks.tracker_song) walks.tracker_song->header = walks.song->header;
    }
  }
  const song_file& song = walks.tracker_reading();
  walks.timing = guess_timing(song, cap_seconds);
  if (timing && *timing != walks.timing.timing) {
    walks.timing.timing = *timing;
    walks.timing.reason = "asked for";
  }
  walks.tracker = walk_tracker(song, walks.timing.timing, cap_seconds);
  walks.handheld = walk_handheld(*walks.song, cap_seconds);
  return walks;
}
