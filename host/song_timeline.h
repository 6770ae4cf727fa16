#pragma once
// A song's timeline: the rows it plays with their start times, in the
// tracker's reading or the handheld's (song_walk.h), and how long the two
// play in step.
//
// They are in step on a row when both play the same pattern and row there,
// starting within one tick of each other (or 0.3 % of the time into the
// song where that is more: a tracker rounds its ticks to whole frames). They
// part at the first row where that fails, or where one of them has ended and
// the other goes on. The measure takes any tracker timeline, so that a mended
// song's handheld walk can be judged against its original's tracker.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_rules.h"
#include "song_layout.h"
#include "song_walk.h"

struct timeline_row {
  uint32_t order = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
  double start_seconds = 0;
  double tick_seconds = 0.02;  // a tick's length as the row plays
};

struct song_timeline {
  std::vector<timeline_row> rows;  // in play order
  double seconds = 0;              // where the song ends
  walk_end end = walk_end::song_end;
};

// The timeline of a walk: its rows and length.
song_timeline timeline_of(const song_walk& walk);

// Where the two part and why.
struct parting {
  double seconds = 0;  // when, in the tracker's time
  // The tracker's row there; none when the tracker has ended.
  std::optional<timeline_row> tracker;
  // The handheld's row there; none when the handheld has ended.
  std::optional<timeline_row> handheld;
  // The row whose cells make them part (the one before a change of place,
  // the first that lasts otherwise), as order, pattern, row.
  timeline_row cause_row;
  std::string cause;  // in the check's words
};

struct in_step_measure {
  double seconds = 0;          // how long they play in step from the start
  double tracker_seconds = 0;  // the tracker's length
  std::optional<parting> first_parting;  // none: in step to the end

  bool to_the_end() const { return !first_parting; }
};

// How long the handheld's walk of `song` plays in step with the tracker's
// timeline; `rules` are the tracker reading's, for the cause in words.
in_step_measure measure_in_step(const song_timeline& tracker, const song_walk& handheld, const song_file& song,
                                const tracker_rules& rules);
// The same for both walks of a song.
in_step_measure measure_in_step(const song_walks& walks);

// "in step with the tracker for 1:24.1 of 1:25.5; at order 12 row 0, B then
// D in one row: ..." or "in step with the tracker to the end (1:25.5)".
std::string in_step_text(const in_step_measure& measure);
