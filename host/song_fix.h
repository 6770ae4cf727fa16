#pragma once
// `modhost fix`: a song rewritten so that the handheld plays it as its
// tracker does, wherever the engine's command set can say it, with what was
// changed (the mends) and what could not be (the departures left), both in
// the words and positions of the check's findings.
//
// The mends, in the rows the song plays (on the handheld or in the
// tracker's reading): the song's form in fix_form.cpp (D, B, EEx, F), its
// cells in fix_cells.cpp (notes, volumes, slides, F00), its samples in
// fix_samples.cpp; and of the file: the 8-channel "M.K." file signed
// "8CHN". A song database gives a song database. Where fix writes a form a
// tracker would read otherwise (D rows as the engine's numbers, B then D
// written for the engine), the fixed song carries a mark in an empty sample
// name (fix_marks.cpp), so that check and a second fix read it as the
// tracker read the original, and a second fix changes nothing.
//
// No mend may make the song part from the tracker sooner: the guard
// (fix_guard.cpp) measures the time in step with the tracker's reading of
// the original (song_timeline.h) and takes back, whole, the form mends that
// would shorten it; the song is mended again from what it then plays, and
// fixed again until nothing changes.
//
// A function of bytes that the web page calls too: nothing here throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "song_check.h"
#include "song_layout.h"
#include "song_walk.h"

struct fix_settings {
  std::optional<tracker_timing> timing;  // the tracker's timing; unset: as guessed
  signature_rule rule = signature_rule::known_only;
  double cap_seconds = 1800;  // the walks end here
};

struct fix_result {
  std::string error;  // set when the bytes are not a usable song; the rest is empty
  song_source source = song_source::module_file;
  std::vector<uint8_t> bytes;  // the fixed song, a module or a song database as given
  bool changed = false;        // bytes differ from the input
  timing_guess timing;         // the tracker's timing the fix read the song with
  std::vector<finding> mended;  // what was changed, grouped as the check groups findings
  std::vector<finding> left;    // departures that stay, with why
  // How long the song plays in step with the tracker's reading of the
  // original (the same rows, starting within a tick), before the fix and
  // after it, of the tracker's length. A mend of the form that would make
  // the after shorter is left out (and said in left).
  double in_step_before = 0;
  double in_step_after = 0;
  double tracker_seconds = 0;
};

fix_result fix_song(std::span<const uint8_t> bytes, const fix_settings& settings = {});

// "in step with the tracker: 0:03.840 before, 1:25.472 after, of 1:25.472",
// as modhost fix and the page open their report.
std::string in_step_change_text(const fix_result& fix);

// Whether the song was written for the handheld: a sample with data names
// directives. Such a song keeps its commands 6, 7 and 8.
bool written_for_handheld(const song_file& song);

// Whether the song's D commands give the engine's row numbers (a fixed
// song): an empty sample slot holds fix's mark as its name.
bool breaks_give_engine_rows(const song_file& song);

// The tracker timing a fixed song is to be read with, where fix marked it
// because its own guess would read it otherwise.
std::optional<tracker_timing> timing_marked(const song_file& song);

// Whether the song's B then D in one row are written for the engine, going
// to the position after B's (a fixed song): an empty slot holds the mark.
bool jump_then_break_as_engine(const song_file& song);
