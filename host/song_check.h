#pragma once
// What a song will do on the handheld that its tracker did not: the findings
// of `modhost check`, worked out from a parsed song and, for the sound, from
// a render the caller has run.
//
// Five kinds:
//   1 command      a cell whose command this engine reads otherwise than the
//                  usual tracker meaning, or ignores (repeats grouped)
//   2 file         bytes missing or beyond the announced data, a "M.K." file
//                  whose size fits 8 channels, packed sample data, cut loops
//   3 sample name  the directives and echo level a sample's name sets
//   4 sound        values held at the output limit, a song cut by the cap
//   5 length       the song lasts otherwise here than in a tracker
// Kinds 1, 2 and 4 are what a build script may stop on; 3 and 5 inform.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "song_layout.h"
#include "song_length.h"
#include "song_walk.h"
#include "sound_level.h"

enum class finding_kind : uint32_t { command = 1, file = 2, sample_name = 3, sound = 4, length = 5 };

// "command", "file", "sample", "sound", "length".
const char* finding_kind_name(finding_kind kind);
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

  uint64_t count() const { return cells.empty() ? 1 : cells.size(); }
};

// Kind 1, over every cell of the order positions 0 .. song length - 1.
std::vector<finding> command_findings(const song_file& song);
// Kind 2, from what parsing the file found.
std::vector<finding> file_findings(const song_file& song);
// Kind 3, one finding for each sample with data whose name sets something.
std::vector<finding> sample_name_findings(const song_file& song);

// The render the caller ran for kind 4: the output at the asked volume, and,
// when values were held at the limit, the same song at master volume 1.
// A row of the song as it was played: its order position, pattern and row.
struct played_row {
  uint32_t order = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
};

struct sound_report {
  uint32_t sample_rate = 44100;
  uint32_t volume = 256;            // master volume of the render, in 1/256
  sound_level level;                // at volume
  std::optional<sound_level> quiet;  // at volume 1, when level.clipped > 0
  std::optional<played_row> first_clipped_row;  // the row that plays the first clipped value
};

// Kind 4.
std::vector<finding> sound_findings(const sound_report& sound, const song_length& handheld);
// Kind 5: a finding when the two lengths differ by a tenth of a second or more.
std::optional<finding> length_finding(const song_length& handheld, const song_length& tracker);

// Every finding in the order of their kinds: 1, 2, 3, 4 (only when sound is
// given) and 5.
std::vector<finding> song_findings(const song_file& song, const song_length& handheld, const song_length& tracker,
                                   const sound_report* sound);

// "1:23.456"
std::string minutes_text(double seconds);
// "order 3 (pattern 5) row 16 channel 2"
std::string place_text(const cell_place& place);
// The message with the first cell's detail.
std::string finding_message(const finding& f);
// The finding as one line: its kind, its cells (the first, and how many),
// then the message.
std::string finding_text(const finding& f);
