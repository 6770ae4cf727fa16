#pragma once
// How the engine and a tracker read the commands that steer a song's time:
// D (pattern break) and F (speed and tempo), written once for the walks,
// check and fix. The engine's own reading is engine/row_interpreter.cpp's;
// these say the same of a cell without running it.

#include <cstdint>

#include "commands.h"

// How the tracker reads F of 32 or more: the tempo (timer timing, the usual
// kind) or the speed (vertical-blank timing, where a tick is one frame of
// a 50 Hz picture).
enum class tracker_timing { cia, vblank };

// How a tracker reads D's parameter in a given song.
enum class break_reading {
  decimal,     // ProTracker: two decimal digits, past 63 row 0
  row_0,       // NoiseTracker: row 0 whatever the parameter
  engine_rows  // a song marked as fixed for the handheld: the engine's rows
};

// D's row on the handheld: the parameter as one number, past 63 row 0.
uint32_t engine_break_row(uint32_t parameter);
// D's row as a tracker reads it under `reading`.
uint32_t tracker_break_row(uint32_t parameter, break_reading reading = break_reading::decimal);

// What F does.
enum class f_effect {
  stop,   // the tracker stops the song (F00); the engine holds it (speed 0)
  speed,  // ticks a row
  tempo,  // 2.5 s / tempo a tick
};
// F on the handheld: up to highest_speed a speed (0 holds the song), above it a tempo.
f_effect engine_f(uint32_t parameter);
// F in a tracker: F00 stops, up to highest_speed a speed, above it a tempo,
// or under vertical-blank timing a speed too.
f_effect tracker_f(uint32_t parameter, tracker_timing timing);

// A tick under vertical-blank timing: one frame of a 50 Hz picture.
constexpr double vblank_tick_seconds = 0.02;
// A tick at `tempo` under timer timing.
inline double tick_seconds(uint32_t tempo) { return 2.5 / tempo; }

// What a tracker's reading of a song rests on beyond the cells: its timing
// and how it reads D. The check's words for a cell depend on both.
struct tracker_rules {
  tracker_timing timing = tracker_timing::cia;
  break_reading breaks = break_reading::decimal;
  // A vertical-blank song fixed for the handheld (marked so, see song_fix.h):
  // its slow speeds are written as the engine's speed and tempo in one row.
  bool tempos_beside_speeds = false;
};

// The timing a row is read with. A vertical-blank song that fix wrote
// speeds and tempos into holds F of 32 or more beside a speed of 1..31
// only where fix wrote them (a row with both makes the guess timer timing,
// so no vertical-blank song had one before): those are tempos; an F of 32
// or more alone on its row is the song's own speed of 20 ms ticks.
tracker_timing row_timing(const tracker_rules& rules, bool row_sets_speed);
