// The tracker's walk of a song and the guess of its timing: the rules are
// listed in song_walk.h.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "song_data.h"
#include "song_fix.h"
#include "song_walk.h"
#include "tempo.h"

namespace {

using loop_counts = std::array<uint8_t, max_channels>;

struct tracker_cell {
  uint32_t sample;  // 0..31, as a tracker reads the two nibbles
  uint32_t period;
  uint32_t command;
  uint32_t param;
};

tracker_cell cell_of(const song_file& song, uint32_t pattern, uint32_t row, uint32_t channel) {
  const pattern_cell c = decode_cell(song.patterns.data() + size_t{pattern} * song.pattern_bytes() +
                                     (size_t{row} * song.num_channels + channel) * 4);
  return {c.sample & 31u, c.period, c.command, c.param};
}

bool is_mk(const song_file& song) { return std::memcmp(song.header.data() + 1080, "M.K.", 4) == 0; }

// A note within the Amiga's three octaves: a period that the nearest
// ProTracker note C-1 (856) .. B-3 (113) stands for.
bool amiga_note(uint32_t period) { return period == 0 || (period >= 111 && period <= 881); }

// A "M.K." song that uses nothing NoiseTracker lacked: openmpt123 reads its
// D without the parameter.
bool noisetracker_in_disguise(const song_file& song) {
  if (!is_mk(song)) return false;
  for (uint32_t p = 0; p < song.pattern_count; ++p) {
    uint32_t breaks = 0;
    for (uint32_t r = 0; r < pattern_rows; ++r) {
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const tracker_cell cell = cell_of(song, p, r, c);
        if (!amiga_note(cell.period)) return false;
        if ((cell.command >= 7 && cell.command <= 9) || (cell.command == 14 && cell.param > 1) ||
            (cell.command == 15 && cell.param > 31) || (cell.command == 13 && ++breaks > 1))
          return false;
      }
    }
  }
  return true;
}

// The rows a song has played and the loop counts each was played with: a
// row played again with counts it has had before is where the song ends. A
// row played only without loops is marked; once it is played within a loop,
// every set of counts it is played with is kept (the counts without loops
// among them when it was played so before).
class row_visitor {
 public:
  // True when the row was played before with these counts.
  bool visit(uint32_t order, uint32_t row, const loop_counts& counts) {
    const uint32_t at = order * pattern_rows + row;
    const bool looping = std::any_of(counts.begin(), counts.end(), [](uint8_t n) { return n != 0; });
    const bool had_loops = with_loops_[at];
    if (!had_loops && !looping && visited_[at]) return true;
    if (had_loops && states_.count(key(at, counts)) != 0) return true;
    if (had_loops || looping) {
      if (!had_loops && visited_[at]) states_.insert(key(at, loop_counts{}));
      states_.insert(key(at, counts));
      with_loops_[at] = true;
    }
    visited_[at] = true;
    return false;
  }

 private:
  // A count is 0..15: four bits each, the row above them.
  static uint64_t key(uint32_t at, const loop_counts& counts) {
    uint64_t k = at;
    for (uint8_t n : counts) k = (k << 4) | n;
    return k;
  }

  std::vector<bool> visited_ = std::vector<bool>(order_table_entries * pattern_rows, false);
  std::vector<bool> with_loops_ = std::vector<bool>(order_table_entries * pattern_rows, false);
  std::unordered_set<uint64_t> states_;
};

// The running sample and volume of one channel through one cell.
struct channel_reading {
  tracker_channel state;
  uint32_t target = 0;  // the portamento's target period

  void on_row_start(const song_file& song, const tracker_cell& cell) {
    if (cell.sample != 0) {
      state.sample = static_cast<uint8_t>(cell.sample);
      state.volume = static_cast<uint8_t>(std::min<uint32_t>(song.samples[cell.sample - 1].volume, 64));
    }
    const bool portamento = cell.command == command_tone_portamento || cell.command == command_portamento_volume;
    if (cell.period != 0) {
      if (portamento) {
        target = cell.period;
      } else {
        state.period = static_cast<uint16_t>(cell.period);
      }
    }
  }
  void slide_period(int32_t by) {
    if (state.period == 0) return;
    state.period = static_cast<uint16_t>(std::clamp<int32_t>(state.period + by, 113, 856));
  }
  void slide(int32_t by) { state.volume = static_cast<uint8_t>(std::clamp<int32_t>(state.volume + by, 0, 64)); }
  // The cell's volume commands over a row of `speed` ticks held for
  // `repeats` more: slides on every tick but each pass's first, the pass's
  // first tick of a repeat included; fine slides once a pass.
  void on_effects(const tracker_cell& cell, uint32_t speed, uint32_t repeats) {
    const uint32_t x = cell.param >> 4;
    const uint32_t y = cell.param & 15u;
    const uint32_t passes = 1 + repeats;
    const uint32_t slide_ticks = speed * passes - 1;
    const auto ticks = static_cast<int32_t>(slide_ticks);
    switch (cell.command) {
      case command_slide_up:
        if (cell.param != 0) state.slide_speed = true;
        slide_period(-static_cast<int32_t>(cell.param) * ticks);
        break;
      case command_slide_down:
        if (cell.param != 0) state.slide_speed = true;
        slide_period(static_cast<int32_t>(cell.param) * ticks);
        break;
      case command_tone_portamento:
        if (cell.param != 0) state.slide_speed = true;
        if (target != 0 && state.period != 0) state.period = static_cast<uint16_t>(target);
        break;
      case command_sample_offset:
        if (cell.param != 0) state.offset = static_cast<uint8_t>(cell.param);
        break;
      case 5:
        if (target != 0 && state.period != 0) state.period = static_cast<uint16_t>(target);
        [[fallthrough]];
      case 6:
      case 10:
        if (cell.param != 0)
          slide((x != 0 ? static_cast<int32_t>(x) : -static_cast<int32_t>(y)) * static_cast<int32_t>(slide_ticks));
        break;
      case 12:
        state.volume = static_cast<uint8_t>(std::min<uint32_t>(cell.param, 64));
        break;
      case 14:
        if (x == 1) slide_period(-static_cast<int32_t>(y * passes));
        if (x == 2) slide_period(static_cast<int32_t>(y * passes));
        if (x == 10) slide(static_cast<int32_t>(y * passes));
        if (x == 11) slide(-static_cast<int32_t>(y * passes));
        if (x == 12 && y < speed) state.volume = 0;  // note cut
        break;
      default:
        break;
    }
  }
};

}  // namespace

uint32_t restart_position(const song_file& song) {
  const uint32_t restart = song.header[951];
  if (restart >= song.song_length) return 0;
  if (restart == 0x78 && song.num_channels == 4) return 0;
  return restart;
}

song_walk walk_tracker(const song_file& song, tracker_timing timing, double cap_seconds) {
  song_walk walk;
  walk.visits_by_row.resize(order_table_entries * pattern_rows);
  const uint32_t channels = std::min(song.num_channels, max_channels);
  const uint32_t positions = std::min<uint32_t>(song.song_length, order_table_entries);
  if (positions == 0) return walk;
  walk.breaks_to_row_0 = noisetracker_in_disguise(song);
  walk.breaks_engine_rows = breaks_give_engine_rows(song);
  const break_reading breaks = walk.breaks();
  const bool jumps_for_engine = jump_then_break_as_engine(song);
  walk.tempos_beside_speeds = timing == tracker_timing::vblank && timing_marked(song) == tracker_timing::vblank;
  const tracker_rules rules{timing, breaks, walk.tempos_beside_speeds};
  const uint32_t restart = restart_position(song);

  uint32_t speed = 6;
  uint32_t tempo = starting_tempo;
  uint32_t order = 0;
  uint32_t row = 0;
  loop_counts counts{};
  std::array<uint32_t, max_channels> loop_start{};
  std::array<channel_reading, max_channels> state{};
  row_visitor visitor;
  std::optional<cell_position> last_loop_back;
  double seconds = 0;

  for (;;) {
    if (visitor.visit(order, row, counts)) {
      const bool looping = std::any_of(counts.begin(), counts.end(), [](uint8_t n) { return n != 0; });
      walk.end = looping ? walk_end::endless_loop : walk_end::song_end;
      if (looping) walk.end_cell = last_loop_back;
      break;
    }
    const uint32_t pattern = song.header[order_table_offset + order];
    walked_row played;
    played.order = static_cast<uint8_t>(order);
    played.pattern = static_cast<uint8_t>(pattern);
    played.row = static_cast<uint8_t>(row);
    played.start_seconds = seconds;

    int32_t jump = -1;       // B: the order position
    int32_t break_row = -1;  // D: the row of the next position
    int32_t loop_to = -1;    // E6x: the row to play again
    int32_t loop_channel = -1;
    int32_t delay = -1;      // EEx: rows' time to hold
    bool stop = false;
    std::array<tracker_cell, max_channels> cells{};
    bool row_sets_speed = false;
    for (uint32_t c = 0; c < channels; ++c) {
      const tracker_cell cell = cell_of(song, pattern, row, c);
      row_sets_speed = row_sets_speed || (cell.command == command_speed_tempo && engine_f(cell.param) == f_effect::speed &&
                                          cell.param != 0);
    }
    const tracker_timing timing_here = row_timing(rules, row_sets_speed);
    for (uint32_t c = 0; c < channels; ++c) {
      played.channels[c] = state[c].state;
      const tracker_cell cell = cells[c] = cell_of(song, pattern, row, c);
      state[c].on_row_start(song, cell);
      const uint32_t x = cell.param;
      switch (cell.command) {
        case command_position_jump:
          jump = static_cast<int32_t>(x);
          break_row = -1;  // B after D: row 0 of B's position
          break;
        case command_pattern_break:
          break_row = static_cast<int32_t>(tracker_break_row(x, breaks));
          break;
        case command_extended:
          if ((x >> 4) == extended_pattern_loop) {
            if ((x & 15u) == 0) {
              loop_start[c] = row;
            } else if (counts[c] == 0) {
              counts[c] = static_cast<uint8_t>(x & 15u);
              loop_to = static_cast<int32_t>(loop_start[c]);
              loop_channel = static_cast<int32_t>(c);
            } else if (--counts[c] > 0) {
              loop_to = static_cast<int32_t>(loop_start[c]);
              loop_channel = static_cast<int32_t>(c);
            }
          } else if ((x >> 4) == extended_pattern_delay) {
            delay = static_cast<int32_t>(x & 15u);
          }
          break;
        case command_speed_tempo:
          switch (tracker_f(x, timing_here)) {
            case f_effect::stop:
              if (!stop) walk.end_cell = cell_position{order, pattern, row, c};
              stop = true;
              break;
            case f_effect::speed:
              speed = x;
              // A slow speed alone on its row in a song fix wrote tempos
              // into: 20 ms ticks, whatever tempo fix wrote before.
              if (x > highest_speed && walk.tempos_beside_speeds) tempo = starting_tempo;
              break;
            case f_effect::tempo:
              tempo = x;
              break;
          }
          break;
        default:
          break;
      }
    }
    if (stop) {
      // The song stops as this row begins: the row is reached (its cells
      // count), its time is not.
      played.speed = static_cast<uint8_t>(speed);
      played.tempo = static_cast<uint8_t>(tempo);
      walk.visits_by_row[order * pattern_rows + row].push_back(static_cast<uint32_t>(walk.rows.size()));
      walk.rows.push_back(played);
      walk.end = walk_end::stopped;
      break;
    }
    played.speed = static_cast<uint8_t>(speed);
    played.tempo = static_cast<uint8_t>(tempo);
    played.repeats = static_cast<uint8_t>(delay > 0 ? delay : 0);
    const double row_seconds = played.ticks() * tick_seconds(tempo);
    if (seconds + row_seconds > cap_seconds) {
      walk.end = walk_end::capped;
      seconds = cap_seconds;
      break;
    }
    seconds += row_seconds;
    for (uint32_t c = 0; c < channels; ++c) state[c].on_effects(cells[c], speed, played.repeats);
    walk.visits_by_row[order * pattern_rows + row].push_back(static_cast<uint32_t>(walk.rows.size()));
    walk.rows.push_back(played);

    // The next row. With a delay on this row, the row a loop, a break or a
    // jump goes to is skipped.
    const uint32_t skip = played.repeats > 0 ? 1 : 0;
    auto next_position = [&](uint32_t o) { return o + 1 < positions ? o + 1 : restart; };
    if (loop_to >= 0) {
      last_loop_back = cell_position{order, pattern, row, static_cast<uint32_t>(loop_channel)};
      row = static_cast<uint32_t>(loop_to) + skip;
    } else if (jump >= 0 || break_row >= 0) {
      uint32_t to = jump >= 0 ? (static_cast<uint32_t>(jump) < positions ? static_cast<uint32_t>(jump) : restart)
                              : next_position(order);
      if (jump >= 0 && break_row >= 0 && jumps_for_engine) {
        const uint32_t b = static_cast<uint32_t>(jump) < order_table_entries ? static_cast<uint32_t>(jump) : 0;
        to = b + 1 < positions ? b + 1 : 0;
      }
      order = to;
      row = (break_row >= 0 ? static_cast<uint32_t>(break_row) : 0) + skip;
    } else {
      ++row;
    }
    if (row >= pattern_rows) {
      row = 0;
      order = next_position(order);
    }
  }
  walk.seconds = seconds;
  return walk;
}

timing_guess guess_timing(const song_file& song, double cap_seconds) {
  timing_guess guess;
  guess.cia_seconds = walk_tracker(song, tracker_timing::cia, cap_seconds).seconds;
  auto cia = [&](std::string why) {
    guess.reason = std::move(why);
    return guess;
  };
  if (const std::optional<tracker_timing> marked = timing_marked(song)) {
    guess.timing = *marked;
    guess.reason = "marked so by fix";
    if (*marked == tracker_timing::vblank)
      guess.vblank_seconds = walk_tracker(song, tracker_timing::vblank, cap_seconds).seconds;
    return guess;
  }
  if (!is_mk(song)) return cia("");
  bool slow_tempo = false;
  for (uint32_t p = 0; p < song.pattern_count; ++p) {
    for (uint32_t r = 0; r < pattern_rows; ++r) {
      bool speed = false;
      bool tempo = false;
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const tracker_cell cell = cell_of(song, p, r, c);
        if (cell.command != 15) continue;
        (cell.param < 32 ? speed : tempo) = true;
        slow_tempo = slow_tempo || (cell.param >= 32 && cell.param < 100);
      }
      if (speed && tempo) return cia("a row sets both a speed and a tempo");
    }
  }
  if (!slow_tempo) return cia("");
  char text[200];
  if (guess.cia_seconds < 600) {
    std::snprintf(text, sizeof text, "read with its F20..F63 as tempos it lasts %d:%02d, under ten minutes",
                  static_cast<int>(guess.cia_seconds) / 60, static_cast<int>(guess.cia_seconds) % 60);
    return cia(text);
  }
  guess.vblank_seconds = walk_tracker(song, tracker_timing::vblank, cap_seconds).seconds;
  auto minutes = [](double s) {
    char m[32];
    std::snprintf(m, sizeof m, "%d:%02d", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
    return std::string(m);
  };
  if (guess.vblank_seconds >= guess.cia_seconds) {
    return cia("read with every F as a speed it would last no less (" + minutes(guess.vblank_seconds) + ")");
  }
  guess.timing = tracker_timing::vblank;
  guess.reason = "it sets tempos below 100 and no row sets both a speed and a tempo; read with them as tempos it "
                 "lasts " + minutes(guess.cia_seconds) + ", read as speeds of 20 ms ticks " +
                 minutes(guess.vblank_seconds);
  return guess;
}
