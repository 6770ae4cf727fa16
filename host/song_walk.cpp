// What both walks share: the rows they reach, and both walks of a file's bytes.

#include "song_walk.h"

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
                     std::optional<tracker_timing> timing) {
  song_walks walks;
  parse_result parsed = parse_song(bytes, rule);
  if (!parsed.song) {
    walks.error = parsed.error;
    return walks;
  }
  walks.song = std::move(parsed.song);
  const song_file& song = *walks.song;
  walks.timing = guess_timing(song, cap_seconds);
  if (timing && *timing != walks.timing.timing) {
    walks.timing.timing = *timing;
    walks.timing.reason = "asked for";
  }
  walks.tracker = walk_tracker(song, walks.timing.timing, cap_seconds);
  walks.handheld = walk_handheld(song, cap_seconds);
  return walks;
}
