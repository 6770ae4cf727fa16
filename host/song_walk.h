#pragma once
// The rows a song plays, in the order it plays them: once as a tracker reads
// the commands that steer time, once as the handheld's engine does. check
// keeps its findings to these rows and takes both lengths from them; fix
// reads the tracker's running sample and volume at each cell from them.
//
// The tracker's reading is ProTracker's as libopenmpt plays a "M.K." module
// (tests/modhost/tracker_walk_test.cpp compares the rows played and their
// times, row for row, and the lengths), F00 aside:
//   - the row's cells in channel order; the last B, the last D and the last
//     EEx of a row are the ones that count (EE0 included);
//   - D's parameter is two decimal digits (D32 is row 32; past row 63 it is
//     row 0); B then D in one row go to B's position at D's row, D then B
//     to B's position at row 0; B past the song's end goes to the restart
//     position; in a song marked as one whose B then D are written for the
//     engine (a fixed song, see song_fix.h), B then D go to the position
//     after B's, as the engine takes them;
//   - a song that uses nothing NoiseTracker lacked (commands 7, 8, 9, E2x
//     and up, F20 and up, a second D in one pattern, a note outside the
//     Amiga's three octaves) is read as NoiseTracker reads it: D goes to
//     row 0 whatever its parameter;
//   - E60 marks the loop's start for its channel, E6x (x > 0) plays the rows
//     from there x more times; each channel counts its own loop, and the row
//     goes back when any channel's loop does; B and D wait until no loop on
//     the row goes back; the counts live on across order positions (a loop
//     left by a break goes on counting where it stood when the song comes back);
//   - EEx holds the row for x more rows' time; with EEx, the row that a
//     loop, a break or a jump goes to is skipped and the one after it plays;
//   - F01..F1F set the speed, F20..FFF the tempo (2.5 / tempo seconds a
//     tick), or under vertical-blank timing the speed too (ticks of 20 ms);
//   - F00 stops the song as its row begins: the row is the walk's last, its
//     time not counted (libopenmpt ignores F00; ProTracker stops);
//   - the song ends where it comes to a row it has played before with the
//     same loop counts in every channel: after its last row, as the order
//     list wraps, or in a pattern loop that never ends.
// Each channel's running sample and volume follow ProTracker (libopenmpt's
// position says nothing of them, so these rules stand on their own): a sample
// number, with or without a note, makes the sample the channel's and its
// volume the sample's; a note without one keeps both; C sets the volume (at
// most 64); A, 5 and 6 slide it on every tick of the row but the first (up
// when x is set, else down; the first tick of each EEx repeat included);
// EAx and EBx once for the row and once for each repeat; ECx below the
// speed cuts it to 0. The period follows the notes (not those of 3xx and
// 5xy, which are targets) and the slides: 1xx up to B-3 (113), 2xx down to
// C-1 (856), 3xx and 5xy to the target, on every tick but the first; E1x
// and E2x once a pass.
//
// The handheld's reading is the engine's (engine/row_interpreter.cpp): B, D
// and F act at once in channel order (D goes to the next position, row as
// one number; B to its position, row 0), E6x and EEx do nothing, F00 holds
// the song on its row for good; the song ends at the row where it comes back
// to an order position it has already played (the end rule of a render).
//
// Functions of the song, no exceptions: a failure is a value.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "channel_reading.h"
#include "command_rules.h"
#include "song_layout.h"
#include "song_length.h"

// "cia" or "vblank".
const char* timing_name(tracker_timing timing);

// The reading in words, as check and fix report it: "vertical blank, every F
// a speed of 20 ms ticks" or "timer, F of 32 or more a tempo".
const char* timing_words(tracker_timing timing);

// A channel as the tracker has it when a row begins.
struct tracker_channel {
  uint8_t sample = 0;  // the running sample number, 1..31; 0: none set yet
  uint8_t volume = 0;  // the running volume, 0..64
  uint16_t period = 0;  // the running period (the note's, slid), 0: no note yet
  uint8_t offset = 0;   // the last 9xx's parameter, which 900 plays from again
  bool slide_speed = false;  // a 1xx, 2xx or 3xx with a speed came before (the engine repeats it on 100, 200)
};

// A row as it is played. The song's cells at (pattern, row) are its cells.
struct walked_row {
  uint8_t order = 0;    // order position, 0..127
  uint8_t pattern = 0;  // the pattern at that position
  uint8_t row = 0;      // 0..63
  uint8_t speed = 6;    // ticks a row while this row plays (after its F)
  uint8_t tempo = 125;  // the tempo while this row plays (after its F)
  uint8_t repeats = 0;  // EEx: times the row is held beyond the first
  double start_seconds = 0;  // when the row begins
  // Tracker's walk only: each channel before the row's cells act (the paths
  // into a cell are the visits of its row). The handheld's walk leaves these 0.
  std::array<tracker_channel, 8> channels{};

  uint32_t ticks() const { return uint32_t{speed} * (1u + repeats); }
};

enum class walk_end {
  song_end,      // back to a row already played: the song starts over
  stopped,       // F00: the tracker stops; the handheld stays on the row for good
  endless_loop,  // a pattern loop that never lets the song go on
  capped,        // only the cap ended it
};

// A cell of the song where the order list places it; channel from 0.
struct cell_position {
  uint32_t order = 0;
  uint32_t pattern = 0;
  uint32_t row = 0;
  uint32_t channel = 0;
};

struct song_walk {
  std::vector<walked_row> rows;  // every row played, in play order
  walk_end end = walk_end::song_end;
  double seconds = 0;  // the length: where the song ends
  // endless_loop: the E6x that jumps back for ever; stopped: the F00 (or
  // the handheld's F00) that stops the song.
  std::optional<cell_position> end_cell;
  // Tracker's walk: the song reads as NoiseTracker's, D goes to row 0.
  bool breaks_to_row_0 = false;
  // Tracker's walk: the song is marked as one whose D give the engine's rows
  // (a fixed song, see song_fix.h), and they are read so.
  bool breaks_engine_rows = false;
  // Under vertical-blank timing, the song is one fix wrote speeds and
  // tempos into, and its F of 32 or more beside a speed are tempos.
  bool tempos_beside_speeds = false;
  // How the walk read the song's D.
  break_reading breaks() const {
    return breaks_engine_rows ? break_reading::engine_rows
           : breaks_to_row_0  ? break_reading::row_0
                              : break_reading::decimal;
  }

  bool capped() const { return end == walk_end::capped; }
  // Whether any visit plays row `row` of order position `order`.
  bool reaches(uint32_t order, uint32_t row) const;
  // The visits of a row: indices into rows, in play order.
  const std::vector<uint32_t>& visits(uint32_t order, uint32_t row) const;

  // Filled by the walks: visits by order * 64 + row.
  std::vector<std::vector<uint32_t>> visits_by_row;
};

// The tracker's walk under the timing given, cut at cap_seconds.
song_walk walk_tracker(const song_file& song, tracker_timing timing, double cap_seconds);
// The handheld's walk, cut at cap_seconds.
song_walk walk_handheld(const song_file& song, double cap_seconds);

// Whether the song was written for vertical-blank timing, guessed as
// libopenmpt guesses it for a "M.K." module: the song sets a tempo below
// 100 (F20..F63), no row sets both a speed and a tempo, and read with its F
// of 32 or more as tempos it lasts ten minutes or more, longer than read as
// speeds. (The length of its samples says nothing: libopenmpt takes a song
// with a sample over 65,535 bytes for one too.)
struct timing_guess {
  tracker_timing timing = tracker_timing::cia;
  std::string reason;         // why, in words, for the report
  double cia_seconds = 0;     // the tracker's length read with tempos
  double vblank_seconds = 0;  // read with speeds; 0 when not worked out
};
timing_guess guess_timing(const song_file& song, double cap_seconds);

// Where a tracker goes on after the song's last order position and after B
// past its end: the restart byte when it names a position of the song (as
// libopenmpt has it), else 0. The handheld always goes on at 0.
uint32_t restart_position(const song_file& song);

// The length a walk gives.
song_length walk_length(const song_walk& walk);
// The tracker's length, under the timing the song is guessed to have.
song_length tracker_length(const song_file& song, double cap_seconds);

// Both walks of a song file's bytes: the timing guessed, or the one given;
// the channels a tracker reads (channel_reading.h), or the ones given for a
// "M.K." file (4 or 8).
struct song_walks {
  std::string error;  // set when the bytes are not a usable song; the rest is empty
  std::optional<song_file> song;  // as the handheld reads it
  // The song as a tracker reads it, when its channels differ from the
  // handheld's (a "M.K." file read as 8 channels); else none.
  std::optional<song_file> tracker_song;
  tracker_channels channels;  // the tracker's channels, and why
  std::string channels_reason;  // "asked for", or channels.reason
  timing_guess timing;
  song_walk tracker;
  song_walk handheld;

  // The song the tracker walk walked.
  const song_file& tracker_reading() const { return tracker_song ? *tracker_song : *song; }
};

// The rules the tracker's walk read the song by.
inline tracker_rules rules_of(const song_walks& walks) {
  return {walks.timing.timing, walks.tracker.breaks(), walks.tracker.tempos_beside_speeds};
}
song_walks walk_song(std::span<const uint8_t> bytes, signature_rule rule, double cap_seconds,
                     std::optional<tracker_timing> timing = std::nullopt,
                     std::optional<uint32_t> mk_channels = std::nullopt);
