#pragma once
// One song of the page: its session (arena, layout, engine driver) and where
// it stands in its plan, shared by the exported functions that play it
// (page_song.cpp) and those that seek in it (page_seek.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "song_layout.h"
#include "song_session.h"

// Frames a single song_render call may ask for.
inline constexpr uint32_t page_largest_call = 16384;

struct page_song {
  modhost::song_session session;
  layout_options options;
  uint64_t main_frames = 0;  // the song part of the plan, from its start
  uint64_t tail_frames = 0;  // the echo ringing out after it, in mode 0
  uint64_t done = 0;         // frames of the plan rendered
  uint64_t played = 0;       // frames rendered since the song was opened
  uint32_t muted = 0;
  uint32_t volume = 256;       // the master volume asked for last
  uint32_t playing_order = 0;  // the row sounding now: the last one the engine read
  uint32_t playing_row = 0;
  std::string title;
  std::vector<int16_t> buffer = std::vector<int16_t>(2 * page_largest_call);
  // Seek points (page_seek.cpp): the engine's changing bytes every few
  // seconds of the plan, and every row the plan reads.
  std::vector<std::vector<uint8_t>> points;
  uint32_t point_every = 0;       // frames between two points
  std::vector<uint32_t> rows;     // frame, order position, row; for each row read
  std::vector<uint8_t> state_out; // the last state handed out
};

inline page_song* as_song(uint32_t handle) { return reinterpret_cast<page_song*>(handle); }

// The whole plan from where the song stands now (the end rule, then the
// echo's tail); done back to 0.
void plan_from_here(page_song& s);

// One engine call of n frames (at most page_largest_call) of the plan into
// out: the tail's mode at the plan's turn, the muted channels, the row
// sounding. The caller keeps within the plan's parts.
void render_piece(page_song& s, int16_t* out, uint32_t n);
