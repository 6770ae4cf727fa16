#pragma once
// How long a song lasts in a tracker: the rows walked with the usual tracker
// reading of the commands that steer time, under the end rule of a render
// here (the song ends at the row where it first comes back to an order
// position it has already played, or at the cap). A jump within one order
// position (B to its own position) ends the song only when it lands on a row
// that the position has already played; rows that E6x plays again never do.
//
// The usual reading, where this engine's differs: D's parameter is two
// decimal digits (D32 is row 32; past row 63 is row 0); B and D in one row
// go to B's position at D's row, in whichever channel order; F00 stops the
// song; E6x loops rows of the pattern (E60 marks the start, per channel);
// EEx holds the row for x more rows' time. F below 32 is the speed, F of 32
// or more the tempo (2.5 / tempo seconds a tick), as here.

#include "song_layout.h"
#include "song_length.h"

song_length tracker_length(const song_file& song, double cap_seconds);

// D's parameter as trackers read it: two decimal digits, past 63 row 0.
uint32_t tracker_break_row(uint32_t parameter);
