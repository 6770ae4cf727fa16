#pragma once
// The check's whole report of a song: what the handheld does that its
// tracker did not, from the file's bytes and the check's options. modhost
// check prints it (as text, or JSON: json/song_report_json.h) and the page
// shows it; both take it from here.
//
// The report opens with the verdict and how long the song plays in step
// with its tracker (song_timeline.h), then its lengths, the tracker's
// guesses (timing, channels) with their reasons, the sound of a render and
// the findings (song_check.h), weightiest first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_rules.h"
#include "engine_host.h"
#include "song_check.h"
#include "song_layout.h"
#include "song_session.h"
#include "song_timeline.h"
#include "song_walk.h"

namespace modhost {

struct check_request {
  layout_options layout;             // rate, echo and master volume of the render
  uint32_t buffer = 1024;            // frames a call of the render
  uint32_t muted = 0;                // channel bits muted in the render
  std::optional<double> seconds;     // render only so long for the sound; none: to the song's end
  std::optional<tracker_timing> timing;  // the tracker's timing, over the guess
  std::optional<uint32_t> channels;      // a "M.K." file's channels in a tracker, over the reading
  bool force = false;                // read a module of unknown signature too
  uint64_t cap_seconds = longest_song_seconds;
};

struct check_report {
  open_failure failure = open_failure::none;
  std::string error;  // with failure: why the bytes are not a song (one line, no file name)

  song_walks walks;         // the song read, its guesses and both walks
  song_length handheld;     // the length the engine plays
  sound_report sound;       // the render's
  std::vector<finding> findings;  // weightiest first
  in_step_measure in_step;

  const song_file& song() const { return *walks.song; }
  // In step to its end, and no finding that changes what is heard.
  bool plays_as_written() const;
};

// The check of a song file's bytes. Throws nothing but std::bad_alloc where
// the system has no memory for the engine's arena.
check_report check_song_bytes(std::span<const uint8_t> bytes, const check_request& request);

// The verdict in words: "plays as written", or "departs from its tracker:
// form, volume" with the effects of the findings in order of weight.
std::string verdict_text(const check_report& report);

// The report as text, its first line the file's name and the verdict;
// verbose lists every cell of a repeated finding.
std::string check_report_text(const check_report& report, const std::string& name, bool verbose);

}  // namespace modhost
