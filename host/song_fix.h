#pragma once
// `modhost fix`: a song rewritten so that the handheld plays it as its
// tracker does, wherever the engine's command set can say it, with what was
// changed (the mends) and what could not be (the departures left), both in
// the words and positions of the check's findings.
//
// The mends, cell by cell in the rows the song plays (on the handheld or in
// the tracker's reading, read from the original song):
//   - D with a decimal row: the row as the engine's number (D32 -> D20, past
//     row 63 D00, as a tracker reads it); the song is then marked as one
//     whose D give the engine's rows (see breaks_give_engine_rows), so that
//     check and a second fix read them so;
//   - a note without a sample number: the channel's running sample as the
//     tracker has it there, with a C that keeps the tracker's running volume
//     where it is not the sample's default (under 3 the engine keeps it);
//   - C above 64: C40;
//   - EEx: F with speed x (x + 1) in its cell, the speed set back on the
//     next row, the row's fine slides (E1x E2x EAx EBx) times x + 1;
//   - 8xy: cleared, 5xy and 6xy: their volume slide as A, Axy with both
//     nibbles: Ax0 (a tracker slides up only), 9xx without a note: cleared;
//     a song written for the handheld (directives in its sample names)
//     keeps its 6, 7 and 8;
//   - under vertical-blank timing, each F of 32 or more an engine speed and
//     tempo of the nearest row length, tempo 125 set back at the next speed
//     and where the song starts over;
// and of the file: the 8-channel "M.K." file signed "8CHN", samples packed
// by ModPlug's ADPCM unpacked. A song database gives a song database.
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
};

fix_result fix_song(std::span<const uint8_t> bytes, const fix_settings& settings = {});

// Whether the song was written for the handheld: a sample with data names
// directives. Such a song keeps its commands 6, 7 and 8.
bool written_for_handheld(const song_file& song);

// Whether the song's D commands give the engine's row numbers (a fixed
// song): an empty sample slot holds fix's mark as its name.
bool breaks_give_engine_rows(const song_file& song);
