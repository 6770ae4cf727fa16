// The form of a fixed song: where it goes and when, mended row by row so
// that the handheld plays the rows a tracker plays, for as long, wherever
// the engine's commands can say it.
//   - D with a decimal row: the engine's row number (D32 -> D20; past row
//     63 D00), the song marked as one whose D give the engine's rows;
//   - two D in one row: the engine moves on one position for each, a
//     tracker takes the last: the earlier ones cleared;
//   - B then D in one row: the engine goes to the position after B's, a
//     tracker to B's: B one position earlier (for position 0, the song's
//     last, which D wraps to 0), the song marked;
//   - EEx: F with the row's ticks, the speed set back on the row after it
//     (not on a held row that sets its own); more than 31 ticks as a speed
//     and tempo of the same length, the tempo set back too; the row a D or
//     B goes to skipped as a tracker skips it (D to the row after, B with a
//     D to row 1); the row's fine slides times x + 1;
//   - under vertical-blank timing, each F of 32 or more an engine speed and
//     tempo of the nearest row length (the tempo on the next row where the
//     row has no free cell), tempo 125 set back at the next speed and where
//     the song starts over.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "command_rules.h"
#include "commands.h"
#include "fix_pass.h"
#include "song_fix.h"
#include "tempo.h"

namespace fix_detail {
namespace {

constexpr uint32_t highest_tempo = 255;

bool is_delay(uint32_t command, uint32_t x) { return command == 14 && (x >> 4) == 14; }
bool is_loop_back(uint32_t command, uint32_t x) { return command == 14 && (x >> 4) == 6 && (x & 15u) != 0; }
bool is_speed(uint32_t command, uint32_t x) { return command == 15 && x != 0 && x <= highest_speed; }
bool is_tempo(uint32_t command, uint32_t x) { return command == 15 && x > highest_speed; }

// A row length as an engine speed and tempo: the speed of 1..31 whose tempo
// (32..255) gives the nearest length.
struct speed_and_tempo {
  uint32_t speed = 0;  // 0: none can be written
  uint32_t tempo = 0;
  double row_seconds = 0;
};

speed_and_tempo nearest_speed_and_tempo(double wanted) {
  speed_and_tempo best;
  for (uint32_t s = 1; s <= highest_speed; ++s) {
    const auto t = static_cast<uint32_t>(std::lround(s * tick_seconds(1) / wanted));
    if (t <= highest_speed || t > highest_tempo) continue;
    const double row = s * tick_seconds(t);
    if (best.speed == 0 || std::fabs(row - wanted) < std::fabs(best.row_seconds - wanted)) best = {s, t, row};
  }
  return best;
}

// Above this a vertical-blank speed has no engine speed and tempo.
constexpr uint32_t highest_vblank_speed = 121;

// A row held by EEx, as the fix writes it.
struct held_row {
  uint32_t order = 0, pattern = 0, row = 0;
  uint32_t channel = 0;  // the row's last EEx, the one a tracker takes
  uint32_t x = 0;
  uint32_t speed = 0, tempo = 0;  // the tracker's while the row plays
  uint32_t new_speed = 0;
  uint32_t new_tempo = 0;   // 0: the tempo stays
  bool tempo_in = false;    // a held row before it changed the tempo: set it back here
  bool planned = true;
};

struct form_mender {
  fix_pass& pass;
  const uint32_t positions;
  const uint32_t restart;

  explicit form_mender(fix_pass& p)
      : pass(p),
        positions(std::min<uint32_t>(p.song.song_length, mod::order_table_size)),
        restart(restart_position(p.song)) {}

  // Marks: a mend that needs one is made only where a slot is left for it.
  uint32_t marks_planned() const {
    return (pass.d_mended && !pass.engine_rows ? 1u : 0u) + (pass.jump_mended && !pass.jumps_for_engine ? 1u : 0u) +
           (pass.speeds_as_tempos && !pass.tempos_marked ? 1u : 0u);
  }
  bool can_mark_tempos() const {
    return pass.tempos_marked || pass.speeds_as_tempos || pass.free_marks.size() > marks_planned();
  }
  bool can_give_engine_rows() const {
    return pass.engine_rows || pass.d_mended || pass.free_marks.size() > marks_planned();
  }
  bool can_take_jumps_for_engine() const {
    return pass.jumps_for_engine || pass.jump_mended || pass.free_marks.size() > marks_planned();
  }

  uint32_t pattern_of(size_t k) const { return static_cast<uint32_t>(k / mod::pattern_rows); }
  uint32_t row_of(size_t k) const { return static_cast<uint32_t>(k % mod::pattern_rows); }

  void run() {
    for (const auto& [order, k] : pass.rows_played) mend_breaks(order, pattern_of(k), row_of(k));
    mend_pattern_delays();
    if (pass.timing == tracker_timing::vblank) {
      for (const auto& [order, k] : pass.rows_played) mend_vblank_speed(order, pattern_of(k), row_of(k));
      set_tempo_back();
    }
  }

  // ---- D and B ----

  // The position the engine goes to from B x then D.
  uint32_t engine_jump_then_break(uint32_t x) const {
    const uint32_t o = x < mod::order_table_size ? x : 0;
    return o + 1 < positions ? o + 1 : 0;
  }
  // The position a tracker goes to from B x then D in this song.
  uint32_t tracker_jump_then_break(uint32_t x) const {
    if (pass.jumps_for_engine) return engine_jump_then_break(x);
    return x < positions ? x : restart;
  }
  // The B that takes the engine, with a D after it, where a tracker's B x
  // then D goes.
  uint32_t jump_for_engine(uint32_t x) const {
    const uint32_t to = tracker_jump_then_break(x);
    return to > 0 ? to - 1 : positions - 1;
  }

  // D's row as the tracker reads this song's D.
  uint32_t tracker_row(uint32_t x) const { return tracker_break_row(x, pass.tracker.breaks()); }

  void write_break(uint8_t* at, uint32_t row) {
    pass.write(at, 13, row);
    if (!pass.engine_rows && row != 0) pass.d_mended = true;
  }

  void mend_breaks(uint32_t order, uint32_t pattern, uint32_t row) {
    if (pass.form_stays(pattern, row)) return;
    pass.begin_unit();
    int32_t last_b = -1, last_d = -1;
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
      if (cell_command(cc.data()) == 11) last_b = static_cast<int32_t>(c);
      if (cell_command(cc.data()) == 13) last_d = static_cast<int32_t>(c);
    }
    // D rows as the engine's numbers.
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
      if (cell_command(cc.data()) != 13 || pass.engine_rows) continue;
      const uint32_t x = cell_param(cc.data());
      const uint32_t there = tracker_row(x);
      if (x == there) continue;
      if (!breaks_blocked_why().empty()) {
        pass.leave("Dxy: the engine reads the parameter as one number (D10 is row 16), a tracker as a decimal row; " +
                       breaks_blocked_why(),
                   pass.place(order, pattern, row, c));
        continue;
      }
      if (!can_give_engine_rows()) {
        // Without the mark a second fix would read the new rows as decimal again.
        pass.leave("Dxy: the engine reads the parameter as one number (D10 is row 16), a tracker as a decimal row, "
                   "and no empty sample slot is left to mark the song's D as the engine's rows",
                   pass.place(order, pattern, row, c));
        continue;
      }
      write_break(pass.cell(pattern, row, c), there);
      pass.mend("Dxy: the engine reads the parameter as one number (D10 is row 16), a tracker as a decimal row: "
                "written as the engine's row number",
                pass.place(order, pattern, row, c, command_text(13, x) + " -> " + command_text(13, there)));
    }
    if (last_d < 0 || last_d < last_b) return;  // no D, or a B after every D: both go to row 0 of B's
    // Every D after the last B moves the engine on one more position; a
    // tracker takes the last.
    for (auto c = static_cast<uint32_t>(last_b + 1); c < static_cast<uint32_t>(last_d); ++c) {
      if (cell_command(pass.was(pattern, row, c).data()) != 13) continue;
      pass.write(pass.cell(pattern, row, c), 0, 0);
      pass.mend("two D in one row: the engine moves on one position for each, a tracker takes the last: the "
                "earlier cleared",
                pass.place(order, pattern, row, c, "cleared"));
    }
    if (last_b >= 0) mend_jump_then_break(order, pattern, row, static_cast<uint32_t>(last_b));
  }

  // Where a B then D of the song goes to a position the song has played
  // already, the engine can go there only by entering that position again,
  // and there the song is taken to end (the end rule of a render, the
  // handheld's length). The mark would then read that row as the engine
  // does, so the song's B then D are mended all or none: "" when all can be.
  std::optional<std::string> jumps_blocked;

  const std::string& jumps_blocked_why() {
    if (jumps_blocked) return *jumps_blocked;
    jumps_blocked = "";
    std::vector<bool> played(mod::order_table_size, false);
    for (const walked_row& r : pass.tracker.rows) {
      int32_t last_b = -1, last_d = -1;
      bool delayed = false;
      for (uint32_t c = 0; c < pass.channels(); ++c) {
        const std::array<uint8_t, 4> cc = pass.was(r.pattern, r.row, c);
        if (cell_command(cc.data()) == 11) last_b = static_cast<int32_t>(c);
        if (cell_command(cc.data()) == 13) last_d = static_cast<int32_t>(c);
        delayed = delayed || (is_delay(cell_command(cc.data()), cell_param(cc.data())) && (cell_param(cc.data()) & 15u) != 0);
      }
      if (last_b >= 0 && (last_d > last_b || (delayed && last_d < 0))) {
        const uint32_t x = cell_param(pass.was(r.pattern, r.row, static_cast<uint32_t>(last_b)).data());
        const uint32_t want = tracker_jump_then_break(x);
        if (engine_jump_then_break(x) != want && want < played.size() && played[want]) {
          jumps_blocked = text_of("at order %u row %u B then D goes back into position %u, which the song has "
                                  "played; the engine can go there only by entering it again, where the song is "
                                  "taken to end, so no B then D of the song is rewritten",
                                  r.order, r.row, want);
          break;
        }
      }
      played[r.order] = true;
    }
    return *jumps_blocked;
  }

  // A B then D that stays leaves its D as they are (their row is of
  // another position than the tracker's, and rewritten they would skip to
  // another row of the wrong one); then the mark that the song's D give the
  // engine's rows would misread those D, so no D of the song is rewritten
  // where such a D reads otherwise as a decimal row: "" when all can be.
  std::optional<std::string> breaks_blocked;

  bool pair_stays(uint32_t pattern, uint32_t row, int32_t& last_b) {
    int32_t last_d = -1;
    last_b = -1;
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
      if (cell_command(cc.data()) == 11) last_b = static_cast<int32_t>(c);
      if (cell_command(cc.data()) == 13) last_d = static_cast<int32_t>(c);
    }
    if (last_b < 0 || last_d < last_b) return false;
    const uint32_t x = cell_param(pass.was(pattern, row, static_cast<uint32_t>(last_b)).data());
    const bool marks_short = !pass.jumps_for_engine && pass.free_marks.size() < 2;
    return engine_jump_then_break(x) != tracker_jump_then_break(x) && (!jumps_blocked_why().empty() || marks_short);
  }

  const std::string& breaks_blocked_why() {
    if (breaks_blocked) return *breaks_blocked;
    breaks_blocked = "";
    for (const auto& [order, k] : pass.rows_played) {
      int32_t last_b = -1;
      if (!pair_stays(pattern_of(k), row_of(k), last_b)) continue;
      for (auto c = static_cast<uint32_t>(last_b + 1); c < pass.channels(); ++c) {
        const std::array<uint8_t, 4> cc = pass.was(pattern_of(k), row_of(k), c);
        if (cell_command(cc.data()) != 13 || tracker_row(cell_param(cc.data())) == cell_param(cc.data())) continue;
        breaks_blocked = text_of("at order %u row %u a D stays beside a B then D that is not rewritten, which the "
                                 "song's mark as giving the engine's rows would misread: no D of the song is "
                                 "rewritten",
                                 order, row_of(k));
        return *breaks_blocked;
      }
    }
    return *breaks_blocked;
  }

  // B then D: the engine's D goes on from B's position.
  void mend_jump_then_break(uint32_t order, uint32_t pattern, uint32_t row, uint32_t b) {
    uint8_t* at = pass.cell(pattern, row, b);
    const uint32_t x = cell_param(at);
    const uint32_t want = tracker_jump_then_break(x);
    if (engine_jump_then_break(x) == want) return;
    if (!jumps_blocked_why().empty()) {
      pass.leave("B then D in one row: the engine goes to the position after B's, a tracker to B's; " +
                     jumps_blocked_why(),
                 pass.place(order, pattern, row, b));
      return;
    }
    if (!can_take_jumps_for_engine()) {
      pass.leave("B then D in one row: the engine goes to the position after B's, a tracker to B's, and no empty "
                 "sample slot is left to mark the song's B as written for the engine",
                 pass.place(order, pattern, row, b));
      return;
    }
    const uint32_t written = jump_for_engine(x);
    pass.write(at, 11, written);
    pass.jump_mended = true;
    pass.mend("B then D in one row: the engine goes to the position after B's, a tracker to B's: B written one "
              "position earlier",
              pass.place(order, pattern, row, b,
                         command_text(11, x) + " -> " + command_text(11, written) + text_of(" (to position %u)", want)));
  }

  // ---- EEx ----

  std::map<size_t, held_row> held;  // by row_key

  const std::string delay_mend =
      "EEx (pattern delay): the engine does nothing with it: written as F with the row's ticks, the speed set back "
      "on the next row";
  const std::string delay_left = "EEx (pattern delay): the engine does nothing with it, and ";

  void refuse(const held_row& h, const std::string& why) {
    pass.leave(delay_left + why, pass.place(h.order, h.pattern, h.row, h.channel));
  }

  uint32_t free_cells(uint32_t pattern, uint32_t row) {
    uint32_t n = 0;
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const uint8_t* at = pass.cell(pattern, row, c);
      if (at != nullptr && command_free(at)) ++n;
    }
    return n;
  }

  bool row_sets(uint32_t pattern, uint32_t row, bool (*kind)(uint32_t, uint32_t)) const {
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
      if (kind(cell_command(cc.data()), cell_param(cc.data()))) return true;
    }
    return false;
  }
  bool sets_speed(uint32_t pattern, uint32_t row) const {
    if (pass.timing == tracker_timing::vblank) {
      return row_sets(pattern, row, [](uint32_t c, uint32_t x) { return c == 15 && x != 0; });
    }
    return row_sets(pattern, row, is_speed);
  }
  bool sets_tempo(uint32_t pattern, uint32_t row) const {
    return pass.timing == tracker_timing::cia && row_sets(pattern, row, is_tempo);
  }

  // The first check of a held row, on its own cells and visits.
  bool plan(held_row& h) {
    const std::vector<uint32_t>& visits = pass.tracker_visits[row_key(h.pattern, h.row)];
    if (visits.empty()) return refuse(h, "a tracker never plays this row"), false;
    if (row_sets(h.pattern, h.row, is_loop_back)) {
      return refuse(h, "with a loop in the row a tracker skips the row it goes back to"), false;
    }
    if (pass.timing == tracker_timing::vblank && row_sets(h.pattern, h.row, [](uint32_t c, uint32_t x) {
          return c == 15 && x != 0;
        })) {
      return refuse(h, "the row sets a speed under vertical-blank timing"), false;
    }
    std::set<std::pair<uint32_t, uint32_t>> speeds;
    for (uint32_t i : visits) speeds.insert({pass.tracker.rows[i].speed, pass.tracker.rows[i].tempo});
    if (speeds.size() > 1) return refuse(h, "the ways into the row play it at different speeds"), false;
    h.speed = speeds.begin()->first;
    h.tempo = speeds.begin()->second;
    const uint32_t ticks = h.speed * (h.x + 1);
    if (ticks <= highest_speed) {
      h.new_speed = ticks;
      return true;
    }
    if (pass.timing == tracker_timing::vblank) {
      return refuse(h, text_of("the row's %u ticks are more than speed 31 and under vertical-blank timing no tempo "
                               "can be set",
                               ticks)),
             false;
    }
    const speed_and_tempo e = nearest_speed_and_tempo(ticks * tick_seconds(h.tempo));
    if (e.speed == 0) {
      return refuse(h, text_of("the row's %u ticks at tempo %u have no engine speed and tempo", ticks, h.tempo)), false;
    }
    h.new_speed = e.speed;
    h.new_tempo = e.tempo;
    return true;
  }

  // The row after a visit of a held row, as a tracker plays on.
  std::set<size_t> rows_after(const held_row& h) const {
    std::set<size_t> next;
    for (uint32_t i : pass.tracker_visits[row_key(h.pattern, h.row)])
      if (i + 1 < pass.tracker.rows.size()) next.insert(row_key(pass.tracker.rows[i + 1]));
    return next;
  }
  bool is_held(size_t k) const {
    const auto at = held.find(k);
    return at != held.end() && at->second.planned;
  }
  bool tempo_changed_before(const held_row& h) const {
    for (uint32_t i : pass.tracker_visits[row_key(h.pattern, h.row)]) {
      if (i == 0) continue;
      const auto at = held.find(row_key(pass.tracker.rows[i - 1]));
      if (at != held.end() && at->second.planned && at->second.new_tempo != 0) return true;
    }
    return false;
  }
  // What a row after held rows needs written: speed and tempo set back.
  struct set_back {
    uint32_t speed = 0;  // 0: none
    uint32_t tempo = 0;
  };
  // The set-back a held row needs on a row after it; false when it cannot be had.
  bool set_back_for(const held_row& h, size_t next, set_back& out, std::string& why) {
    const uint32_t p2 = pattern_of(next), r2 = row_of(next);
    const std::vector<uint32_t>& visits = pass.tracker_visits[next];
    std::set<std::pair<uint32_t, uint32_t>> states;
    for (uint32_t j : visits) states.insert({pass.tracker.rows[j].speed, pass.tracker.rows[j].tempo});
    if (states.size() > 1) return why = "the next row is also played after rows of another speed", false;
    out = {};
    if (!sets_speed(p2, r2)) out.speed = states.begin()->first;
    if (h.new_tempo != 0 && !sets_tempo(p2, r2)) out.tempo = states.begin()->second;
    const uint32_t needed = (out.speed != 0 ? 1u : 0u) + (out.tempo != 0 ? 1u : 0u);
    if (free_cells(p2, r2) < needed) return why = "the next row has no free command for setting the speed back", false;
    return true;
  }

  void mend_pattern_delays() {
    for (const auto& [order, k] : pass.rows_played) {
      const uint32_t pattern = pattern_of(k), row = row_of(k);
      int32_t last = -1;
      for (uint32_t c = 0; c < pass.channels(); ++c) {
        const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
        if (is_delay(cell_command(cc.data()), cell_param(cc.data()))) last = static_cast<int32_t>(c);
      }
      if (last < 0 || pass.form_stays(pattern, row)) continue;
      for (uint32_t c = 0; c < static_cast<uint32_t>(last); ++c) {
        const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
        if (!is_delay(cell_command(cc.data()), cell_param(cc.data()))) continue;
        pass.write(pass.cell(pattern, row, c), 0, 0);
        pass.mend(delay_mend, pass.place(order, pattern, row, c,
                                         "not the row's last EEx, which is the one a tracker takes: cleared"));
      }
      held_row h;
      h.order = order;
      h.pattern = pattern;
      h.row = row;
      h.channel = static_cast<uint32_t>(last);
      h.x = cell_param(pass.was(pattern, row, h.channel).data()) & 15u;
      pass.begin_unit();
      if (h.x == 0) {
        pass.write(pass.cell(pattern, row, h.channel), 0, 0);
        pass.mend(delay_mend, pass.place(order, pattern, row, h.channel, "EE0 holds nothing: cleared"));
        continue;
      }
      h.planned = plan(h);
      held[k] = h;
    }
    // A held row may count on the rows after it setting their own speed
    // when they are held too: settle which can be written, then write them.
    std::map<size_t, set_back> set_backs;
    for (bool changed = true; changed;) {
      changed = false;
      set_backs.clear();
      for (auto& [k, h] : held) {
        if (!h.planned) continue;
        std::string why;
        h.tempo_in = h.new_tempo == 0 && tempo_changed_before(h);
        const uint32_t own_cells = (h.new_tempo != 0 || h.tempo_in ? 1u : 0u);
        bool ok = free_cells(h.pattern, h.row) >= own_cells;
        if (!ok) why = "the row has no free command for the tempo";
        for (size_t next : rows_after(h)) {
          if (!ok) break;
          if (is_held(next)) continue;
          set_back s;
          ok = set_back_for(h, next, s, why);
          if (ok) {
            set_back& have = set_backs[next];
            have.speed = std::max(have.speed, s.speed);
            have.tempo = std::max(have.tempo, s.tempo);
          }
        }
        if (ok && !skip_target_ok(h, why)) ok = false;
        if (!ok) {
          h.planned = false;
          refuse(h, why);
          changed = true;
        }
      }
    }
    for (auto& [k, h] : held)
      if (h.planned) write_held(h);
    for (const auto& [next, s] : set_backs) {
      pass.begin_unit();  // each row's set-back taken back alone
      const uint32_t p2 = pattern_of(next), r2 = row_of(next);
      if (uint8_t* at = pass.free_cell(p2, r2); s.speed != 0 && at != nullptr) pass.write(at, 15, s.speed);
      if (uint8_t* at = pass.free_cell(p2, r2); s.tempo != 0 && at != nullptr) pass.write(at, 15, s.tempo);
    }
  }

  // With EEx, the row that a D or a B goes to is skipped: whether the
  // engine's commands can say the row after it.
  bool skip_target_ok(const held_row& h, std::string& why) {
    int32_t last_b = -1, last_d = -1;
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const uint8_t* at = pass.cell(h.pattern, h.row, c);
      if (at == nullptr) continue;
      if (cell_command(at) == 11) last_b = static_cast<int32_t>(c);
      if (cell_command(at) == 13) last_d = static_cast<int32_t>(c);
    }
    if (last_b < 0 && last_d < 0) return true;
    if (last_d > last_b) {
      const uint32_t to = tracker_row(cell_param(pass.was(h.pattern, h.row, static_cast<uint32_t>(last_d)).data()));
      if (to + 1 >= mod::pattern_rows) return why = "its D goes to row 63, and a tracker skips it to the next pattern", false;
      if (!can_give_engine_rows()) return why = "no empty sample slot is left to mark the song's D as the engine's rows", false;
      if (!pass.engine_rows && !breaks_blocked_why().empty()) return why = "its D cannot be rewritten: " + breaks_blocked_why(), false;
      return true;
    }
    if (last_d >= 0) return why = "with D then B in the row a tracker skips B's row 0", false;
    if (pass.free_cell(h.pattern, h.row, static_cast<uint32_t>(last_b) + 1) == nullptr)
      return why = "with B in the row a tracker skips the row it goes to, and no later cell is free for a D", false;
    if (!can_take_jumps_for_engine() || !can_give_engine_rows())
      return why = "no empty sample slot is left to mark the song's B as written for the engine", false;
    if (!jumps_blocked_why().empty()) return why = "with B in the row a tracker skips its row 0, and " + jumps_blocked_why(), false;
    if (!pass.engine_rows && !breaks_blocked_why().empty()) return why = "its D01 cannot be written: " + breaks_blocked_why(), false;
    return true;
  }

  void write_skip(const held_row& h) {
    int32_t last_b = -1, last_d = -1;
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const uint8_t* at = pass.cell(h.pattern, h.row, c);
      if (at == nullptr) continue;  // the file ends within the row
      if (cell_command(at) == 11) last_b = static_cast<int32_t>(c);
      if (cell_command(at) == 13) last_d = static_cast<int32_t>(c);
    }
    if (last_b < 0 && last_d < 0) return;
    if (last_d > last_b) {
      uint8_t* at = pass.cell(h.pattern, h.row, static_cast<uint32_t>(last_d));
      const uint32_t was_param = cell_param(pass.was(h.pattern, h.row, static_cast<uint32_t>(last_d)).data());
      const uint32_t to = tracker_row(was_param) + 1;
      write_break(at, to);
      pass.mend("EEx with D: a tracker skips the row D goes to and plays the one after it: D written to that row",
                pass.place(h.order, h.pattern, h.row, static_cast<uint32_t>(last_d),
                           command_text(13, was_param) + " -> " + command_text(13, to)));
      return;
    }
    // B alone: B then D01, B one position earlier.
    const auto b = static_cast<uint32_t>(last_b);
    uint8_t* d = pass.free_cell(h.pattern, h.row, b + 1);
    if (d == nullptr) {
      return pass.leave("EEx with B: a tracker skips row 0 of B's position and plays row 1, and the tempo took the "
                        "row's last free cell after B",
                        pass.place(h.order, h.pattern, h.row, b));
    }
    write_break(d, 1);
    pass.d_mended = pass.d_mended || !pass.engine_rows;  // read so whatever the song's other D
    const uint32_t d_channel = static_cast<uint32_t>((d - pass.cell(h.pattern, h.row, 0)) / 4);
    pass.mend("EEx with B: a tracker skips row 0 of B's position and plays row 1: D01 written after B",
              pass.place(h.order, h.pattern, h.row, d_channel, "D01"));
    mend_jump_then_break(h.order, h.pattern, h.row, b);
  }

  void write_held(const held_row& h) {
    pass.begin_unit();
    const uint32_t ticks = h.speed * (h.x + 1);
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      uint8_t* at = pass.cell(h.pattern, h.row, c);
      const std::array<uint8_t, 4> cc = pass.was(h.pattern, h.row, c);
      const uint32_t command = cell_command(cc.data());
      const uint32_t p = cell_param(cc.data());
      if (c == h.channel || is_speed(command, p)) {
        pass.write(at, 15, h.new_speed);
      } else if (h.new_tempo != 0 && is_tempo(command, p)) {
        pass.write(at, 15, h.new_tempo);
      } else if (command == 14 && ((p >> 4) == 1 || (p >> 4) == 2 || (p >> 4) == 10 || (p >> 4) == 11)) {
        // A tracker runs a fine slide once each time the row is played.
        const uint32_t y = (p & 15u) * (h.x + 1);
        if (y <= 15) {
          pass.write(at, 14, (p & 0xF0u) | y);
          pass.mend("a fine slide on a row with EEx: a tracker runs it once each time the row is held: its step "
                    "multiplied",
                    pass.place(h.order, h.pattern, h.row, c,
                               command_text(14, p) + " -> " + command_text(14, (p & 0xF0u) | y)));
        } else {
          pass.leave(text_of("a fine slide on a row with EEx: a tracker runs it %u times, more than one step of 15",
                             h.x + 1),
                     pass.place(h.order, h.pattern, h.row, c));
        }
      }
    }
    std::string detail = text_of("EE%X at speed %u -> F%02X", h.x, h.speed, h.new_speed);
    if (h.new_tempo != 0) {
      if (uint8_t* at = pass.free_cell(h.pattern, h.row); !sets_tempo(h.pattern, h.row) && at != nullptr)
        pass.write(at, 15, h.new_tempo);
      const double wanted = ticks * tick_seconds(h.tempo);
      const double got = h.new_speed * tick_seconds(h.new_tempo);
      detail += text_of(" F%02X (%u ticks at tempo %u, %.3f s, as %.3f s)", h.new_tempo, ticks, h.tempo, wanted, got);
    } else if (h.tempo_in && !sets_tempo(h.pattern, h.row)) {
      if (uint8_t* at = pass.free_cell(h.pattern, h.row)) pass.write(at, 15, h.tempo);
      detail += text_of(" F%02X (the tempo back)", h.tempo);
    }
    pass.mend(delay_mend, pass.place(h.order, h.pattern, h.row, h.channel, detail));
    write_skip(h);
  }

  // ---- vertical-blank speeds ----

  std::map<size_t, uint32_t> converted_tempo;  // rows whose F was written as speed and tempo
  uint32_t written_tempo = starting_tempo;     // the last tempo written, in the order rows are first played

  void mend_vblank_speed(uint32_t order, uint32_t pattern, uint32_t row) {
    uint32_t f_count = 0;
    int32_t slow = -1;
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const std::array<uint8_t, 4> cc = pass.was(pattern, row, c);
      if (cell_command(cc.data()) != 15 || cell_param(cc.data()) == 0) continue;
      ++f_count;
      if (cell_param(cc.data()) > highest_speed) slow = static_cast<int32_t>(c);
    }
    if (slow < 0 || pass.form_stays(pattern, row)) return;
    // A speed beside it: the speed and tempo fix wrote before.
    if (pass.tempos_marked && row_sets(pattern, row, is_speed)) return;
    const auto channel = static_cast<uint32_t>(slow);
    const uint32_t s = cell_param(pass.was(pattern, row, channel).data());
    const std::string cannot = "Fxy from F20 up under vertical-blank timing (a speed of 20 ms ticks): ";
    const cell_place at = pass.place(order, pattern, row, channel);
    if (f_count > 1) return pass.leave(cannot + "the row sets another speed too, so it is not rewritten", at);
    if (s > highest_vblank_speed) return pass.leave(cannot + "speeds above 121 have no engine speed and tempo", at);
    if (!can_mark_tempos())
      return pass.leave(cannot + "no empty sample slot is left to mark the song's tempos, so it is not rewritten", at);
    const speed_and_tempo e = nearest_speed_and_tempo(s * vblank_tick_seconds);
    uint8_t* tempo_cell = pass.free_cell(pattern, row);
    size_t neighbour = SIZE_MAX;   // the row that takes the tempo, beside its own speed, where this row has no room
    uint32_t neighbour_speed = 0;
    std::string where;
    if (tempo_cell == nullptr) {
      // The nearest row with a free cell that a tracker always plays just
      // before or just after this one: the row before then runs its ticks
      // at the new tempo, or this row its new speed at the tempo before; the
      // one that errs less.
      const std::vector<uint32_t>& visits = pass.tracker_visits[row_key(pattern, row)];
      std::set<size_t> before, after;
      for (uint32_t i : visits) {
        before.insert(i > 0 ? row_key(pass.tracker.rows[i - 1]) : SIZE_MAX);
        after.insert(i + 1 < pass.tracker.rows.size() ? row_key(pass.tracker.rows[i + 1]) : SIZE_MAX);
      }
      const double tempo_seconds = tick_seconds(e.tempo);
      const double old_seconds = tick_seconds(written_tempo);
      double best_error = 0;
      size_t best = SIZE_MAX;
      // The tempo goes beside that row's speed (the speed it plays at
      // anyway), so that a tracker reads it as the tempo fix wrote.
      uint32_t best_speed = 0;
      for (const auto& [rows, is_before] : {std::pair{&before, true}, std::pair{&after, false}}) {
        if (rows->size() != 1 || *rows->begin() == SIZE_MAX) continue;
        const size_t k = *rows->begin();
        if (sets_speed(pattern_of(k), row_of(k)) || converted_tempo.count(k) != 0) continue;
        if (pass.form_stays(pattern_of(k), row_of(k)) || free_cells(pattern_of(k), row_of(k)) < 2) continue;
        const uint32_t speed = is_before ? pass.tracker.rows[pass.tracker_visits[k].front()].speed : e.speed;
        if (speed == 0 || speed > highest_speed) continue;
        const double error = is_before ? speed * (tempo_seconds - old_seconds) : e.speed * (old_seconds - tempo_seconds);
        if (best == SIZE_MAX || std::fabs(error) < std::fabs(best_error)) {
          best = k;
          best_error = error;
          best_speed = speed;
        }
      }
      if (best == SIZE_MAX)
        return pass.leave(cannot + "neither the row nor those beside it have free commands for the speed and tempo", at);
      tempo_cell = pass.free_cell(pattern_of(best), row_of(best));
      neighbour = best;
      neighbour_speed = best_speed;
      converted_tempo[best] = e.tempo;
      where = text_of(", the tempo on row %u for want of a free cell (the song %+.3f s from there)", row_of(best),
                      best_error);
    }
    pass.begin_unit();
    pass.write(pass.cell(pattern, row, channel), 15, e.speed);
    pass.write(tempo_cell, 15, e.tempo);
    if (neighbour != SIZE_MAX) pass.write(pass.free_cell(pattern_of(neighbour), row_of(neighbour)), 15, neighbour_speed);
    pass.speeds_as_tempos = true;
    written_tempo = e.tempo;
    converted_tempo[row_key(pattern, row)] = e.tempo;
    const double wanted = s * vblank_tick_seconds;
    pass.mend("Fxy from F20 up under vertical-blank timing (a speed of 20 ms ticks): written as the engine speed "
              "and tempo of the nearest row length; its ticks, and the slides that run on them, change length",
              pass.place(order, pattern, row, channel,
                         text_of("F%02X (%.3f s a row) -> F%02X F%02X (%u ticks of %.1f ms, %.3f s, %+.2f %%)", s,
                                 wanted, e.speed, e.tempo, e.speed, 2500.0 / e.tempo, e.row_seconds,
                                 100.0 * (e.row_seconds - wanted) / wanted) +
                             where));
  }

  // Tempo 125 again wherever the tracker goes back to speeds below 32 after
  // a rewritten F, and where the song starts over.
  void set_tempo_back() {
    if (converted_tempo.empty()) return;
    const song_walk& tracker = pass.tracker;
    std::set<size_t> needed;
    std::vector<uint32_t> tempo_before(tracker.rows.size(), starting_tempo);
    uint32_t tempo = starting_tempo;
    for (uint32_t i = 0; i < tracker.rows.size(); ++i) {
      const size_t k = row_key(tracker.rows[i]);
      tempo_before[i] = tempo;
      if (auto at = converted_tempo.find(k); at != converted_tempo.end()) {
        tempo = at->second;
        continue;
      }
      if (sets_speed(tracker.rows[i].pattern, tracker.rows[i].row) && tempo != starting_tempo) {
        needed.insert(k);
        tempo = starting_tempo;
      }
    }
    const std::string message = "tempo 125 (F7D) set back where a tracker goes back to speeds below 32 after an F "
                                "written as speed and tempo, and where the song starts over";
    const std::string cannot = "vertical-blank timing: tempo 125 (F7D) cannot be set back here: ";
    for (size_t k : needed) {
      // A row whose only F is a slow speed left as it was sets 20 ms ticks
      // itself in a tracker's reading.
      if (!row_sets(pattern_of(k), row_of(k), is_speed)) continue;
      place_tempo_back(k, 0, message, cannot + "the row has no free command");
    }
    // Where the song starts over: its first row is entered again at the
    // tempo the song ended with.
    if (tempo != starting_tempo && tracker.end == walk_end::song_end && !tracker.rows.empty()) {
      const size_t first = row_key(tracker.rows.front());
      if (converted_tempo.count(first) != 0 || needed.count(first) != 0) return;
      for (uint32_t j : pass.tracker_visits[first]) {
        if (j != 0 && tempo_before[j] != starting_tempo) {
          return pass.leave(cannot + "the song's first row is also played after a rewritten F",
                            pass.place(tracker.rows.front().order, tracker.rows.front().pattern, 0, 0));
        }
      }
      // The tempo beside a speed, so that a tracker reads it as one: the
      // row's own, or the speed the song both starts and ends with.
      uint32_t speed = 0;
      if (!row_sets(pattern_of(first), row_of(first), is_speed)) {
        speed = tracker.rows.front().speed;
        if (speed != tracker.rows.back().speed || speed == 0 || speed > highest_speed)
          return pass.leave(cannot + "the song's first row sets no speed, and the song ends with another",
                            pass.place(tracker.rows.front().order, tracker.rows.front().pattern, 0, 0));
      }
      place_tempo_back(first, speed, message, cannot + "the song's first row has no free command");
    }
  }

  // F7D into a free cell of the row, with F `speed` beside it unless 0.
  void place_tempo_back(size_t k, uint32_t speed, const std::string& message, const std::string& cannot) {
    const uint32_t pattern = pattern_of(k), row = row_of(k);
    const uint32_t order = pass.tracker.rows[pass.tracker_visits[k].front()].order;
    if (pass.form_stays(pattern, row)) return;  // taken back: said so then
    for (uint32_t c = 0; c < pass.channels(); ++c) {
      const uint8_t* at = pass.cell(pattern, row, c);
      if (at != nullptr && cell_command(at) == 15 && cell_param(at) == starting_tempo) return;  // set back already
    }
    if (free_cells(pattern, row) < (speed != 0 ? 2u : 1u)) return pass.leave(cannot, pass.place(order, pattern, row, 0));
    pass.begin_unit();
    uint32_t channel = 0;
    while (!command_free(pass.cell(pattern, row, channel))) ++channel;
    pass.write(pass.cell(pattern, row, channel), 15, starting_tempo);
    if (speed != 0) pass.write(pass.free_cell(pattern, row), 15, speed);
    pass.mend(message, pass.place(order, pattern, row, channel, speed != 0 ? text_of("F7D F%02X", speed) : "F7D"));
  }
};

}  // namespace

void mend_form(fix_pass& pass) { form_mender(pass).run(); }

}  // namespace fix_detail
