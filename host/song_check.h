#pragma once
// What a song will do on the handheld that its tracker did not: the findings
// of `modhost check`, worked out from the file's bytes, the song read from
// them, its two walks (song_walk.h) and, for the sound, a render the caller
// has run. Cells count only in rows that play, on the handheld or in the
// tracker's reading; those in rows neither reaches make one finding of their
// own.
//
// Six kinds:
//   1 command      a cell whose command this engine reads otherwise than the
//                  tracker does, or ignores (repeats grouped); by its own
//                  fields, or by the channel as the tracker has it then
//                  (3xx with a sample, 100, 1xx past B-3, E1x past B-3,
//                  900 after 9xx)
//   2 file         bytes missing or beyond the announced data, a file over the
//                  converters' limit, an 8-channel "M.K." file
//                  (channel_reading.h), packed sample data, cut loops
//   3 sample name  the directives and echo level a sample's name sets
//   4 sound        values held at the output limit, a song cut by the cap
//   5 length       the song lasts otherwise here than in a tracker, a pattern
//                  loop that never ends
//   6 unplayed     the cells of kind 1 in rows the song never reaches
//   7 first tick   slides (1xx, 2xx, 3xx, Axy), which the engine runs on
//                  every tick of a row and a tracker on all but the first:
//                  the engine's way with every song, which no mend changes
// Kinds 1, 2 and 4 are what a build script may stop on; 3, 5, 6 and 7 inform.
// Each finding also says what it does to the song as heard (its effect),
// and the findings are ordered by it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "song_layout.h"
#include "song_length.h"
#include "song_walk.h"
#include "sound_level.h"

enum class finding_kind : uint32_t {
  command = 1,
  file = 2,
  sample_name = 3,
  sound = 4,
  length = 5,
  unplayed = 6,
  first_tick = 7,
};

// "command", "file", "sample", "sound", "length", "unplayed", "first tick".
const char* finding_kind_name(finding_kind kind);

// What a finding does to the song as heard, weightiest first: its form
// (where it goes and when), then pitch and volume, then its notes and
// samples (timbre), then nothing heard.
enum class finding_effect : uint32_t { form = 0, pitch = 1, volume = 2, timbre = 3, none = 4 };
// "form", "pitch", "volume", "timbre", "none".
const char* finding_effect_name(finding_effect effect);
// Kinds 1, 2 and 4.
bool finding_is_strict(finding_kind kind);

// One pattern cell where the song's order list places it. channel counts
// from 1, as trackers show it.
struct cell_place {
  uint32_t order = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
  uint32_t channel = 1;
  uint32_t command = 0;
  uint32_t parameter = 0;
  std::string detail;  // what this cell does, where the finding's message is general
};

struct finding {
  finding_kind kind = finding_kind::command;
  std::string message;            // what happens here, without the position
  std::vector<cell_place> cells;  // every cell it stands for in song order; empty: no position
  std::optional<uint32_t> sample;  // the sample it is about, from 1
  finding_effect effect = finding_effect::none;

  uint64_t count() const { return cells.empty() ? 1 : cells.size(); }
};

// Kinds 1 and 6, over every cell of the order positions 0 .. song length - 1
// and of those the walks reach beyond.
std::vector<finding> command_findings(const song_file& song, const song_walks& walks);
// Kind 2, from the file's bytes and what parsing them found.
std::vector<finding> file_findings(std::span<const uint8_t> file, const song_file& song);
// Kind 3, one finding for each sample with data whose name sets something;
// echo_on: the render has an echo, which the echo levels feed.
std::vector<finding> sample_name_findings(const song_file& song, bool echo_on = false);

// The render the caller ran for kind 4: the output at the asked volume, and,
// when values were held at the limit, the same song at master volume 1.
// A row of the song as it was played: its order position, pattern and row.
struct played_row {
  uint32_t order = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
};

namespace modhost {
class engine_host;
}

// The row that plays frame `frame` of the song from its start, with the
// pattern its order position names; none past the song's end. The host is
// left where the search ends.
std::optional<played_row> played_row_at(modhost::engine_host& host, const song_file& song, uint64_t frame);

struct sound_report {
  uint32_t sample_rate = 44100;
  uint32_t volume = 256;            // master volume of the render, in 1/256
  int32_t echo_ticks = 0;           // the render's echo, 0: none
  sound_level level;                // at volume
  std::optional<sound_level> quiet;  // at volume 1, when level.clipped > 0
  std::optional<played_row> first_clipped_row;  // the row that plays the first clipped value
  bool packed_samples = false;  // the render played packed sample data: no volume to advise
};

// The --volume at which the render would hold no value at the limit; none
// when nothing was held or the render played packed data.
std::optional<uint32_t> suggested_volume(const sound_report& sound);

// Kind 4.
std::vector<finding> sound_findings(const sound_report& sound, const song_length& handheld);
// Kind 5: a finding when the two lengths differ by a tenth of a second or
// more, or when a pattern loop never ends in the tracker's reading.
std::optional<finding> length_finding(const song_length& handheld, const song_walks& walks);

// Every finding, weightiest first: by effect (form, pitch, volume, timbre,
// none), and within one effect in the order of their kinds: 1, 2, 3, 4
// (only when sound is given), 5 and 6. handheld: the length the engine plays.
std::vector<finding> song_findings(std::span<const uint8_t> file, const song_walks& walks,
                                   const song_length& handheld, const sound_report* sound);

// How the tracker's walk ended, in words for the length line: "" for a
// song's end, else "(the cap)", "(F00 at order 2 ...)" and the like.
std::string tracker_end_text(const song_walk& walk);

// "1:23.456"
std::string minutes_text(double seconds);
// "order 3 (pattern 5) row 16 channel 2"
std::string place_text(const cell_place& place);
// The message with the first cell's detail.
std::string finding_message(const finding& f);
// The finding as one line: its kind, its cells (the first, and how many),
// then the message.
std::string finding_text(const finding& f);
// The line as the check's report shows it: its kind with its effect, "command
// (form): ...", then as finding_text.
std::string report_line(const finding& f);

// Why the handheld and a tracker part at the row of `song` at (order, row),
// in the check's words: place_differs when the row that follows it differs
// (the row steers otherwise; "" when its cells say nothing of it), else
// because the row lasts otherwise.
std::string parting_cause(const song_file& song, const tracker_rules& rules, uint32_t order, uint32_t row,
                          bool place_differs);
