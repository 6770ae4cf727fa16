// The fix of a song: the mends are listed in song_fix.h. The song is read
// once (both walks of the original, under the tracker timing guessed or
// given); every decision is taken from the original cells and the walks,
// and the mends are written into a copy of the module's bytes.

#include "song_fix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "conversion/song_conversion.h"
#include "format/file_limit.h"
#include "format/module_file.h"
#include "adpcm_unpack.h"
#include "channel_reading.h"
#include "stored_samples.h"
#include "song_data.h"
#include "tempo.h"

namespace {

namespace mod = module_file;

// The name an empty sample slot gets in a song whose D give the engine's
// rows. Read by a tracker it is a line of the sample list.
constexpr char engine_rows_mark[] = "handheld: D rows hex";
constexpr uint32_t engine_rows_mark_size = sizeof engine_rows_mark - 1;
static_assert(engine_rows_mark_size <= mod::sample_name_size);


std::string text_of(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// A cell's fields in the file's 4 bytes.
uint32_t cell_sample(const uint8_t* c) { return (c[0] & 0xF0u) | (uint32_t{c[2]} >> 4); }
uint32_t cell_period(const uint8_t* c) { return (uint32_t{c[0]} & 0x0Fu) << 8 | c[1]; }
uint32_t cell_command(const uint8_t* c) { return c[2] & 0x0Fu; }
uint32_t cell_param(const uint8_t* c) { return c[3]; }
bool command_free(const uint8_t* c) { return cell_command(c) == 0 && cell_param(c) == 0; }
void set_command(uint8_t* c, uint32_t command, uint32_t param) {
  c[2] = static_cast<uint8_t>((c[2] & 0xF0u) | (command & 15u));
  c[3] = static_cast<uint8_t>(param);
}
void set_sample(uint8_t* c, uint32_t sample) {
  c[0] = static_cast<uint8_t>((c[0] & 0x0Fu) | (sample & 0xF0u));
  c[2] = static_cast<uint8_t>((c[2] & 0x0Fu) | (sample & 0x0Fu) << 4);
}

std::string command_text(uint32_t command, uint32_t param) { return text_of("%X%02X", command, param); }

// Mends or departures under one entry per message, in the order the
// messages first occur, each cell once.
class entry_groups {
 public:
  void add(finding_kind kind, const std::string& message, cell_place place) {
    auto [at, fresh] = index_.emplace(message, entries_.size());
    if (fresh) entries_.push_back({kind, message, {}, std::nullopt});
    entries_[at->second].cells.push_back(std::move(place));
  }
  void add_file(finding_kind kind, const std::string& message, std::optional<uint32_t> sample = std::nullopt) {
    entries_.push_back({kind, message, {}, sample});
  }
  std::vector<finding> take() { return std::move(entries_); }
  const std::vector<finding>& entries() const { return entries_; }

 private:
  std::map<std::string, size_t> index_;
  std::vector<finding> entries_;
};

// The vertical-blank speed S as an engine speed and tempo: the speed of
// 1..31 whose tempo round(125 x speed / S) is 32 or more and whose row
// length comes nearest to S ticks of 20 ms.
struct speed_and_tempo {
  uint32_t speed = 0;  // 0: none can be written
  uint32_t tempo = 0;
  double row_seconds = 0;
};
constexpr uint32_t highest_vblank_speed = 121;

speed_and_tempo engine_speed_for(uint32_t vblank_speed) {
  speed_and_tempo best;
  if (vblank_speed > highest_vblank_speed) return best;
  const double wanted = vblank_speed * vblank_tick_seconds;
  for (uint32_t s = 1; s <= highest_speed; ++s) {
    const auto t = static_cast<uint32_t>(std::lround(double{starting_tempo} * s / vblank_speed));
    if (t <= highest_speed || t > 255) continue;
    const double row = s * 2.5 / t;
    if (best.speed == 0 || std::fabs(row - wanted) < std::fabs(best.row_seconds - wanted)) best = {s, t, row};
  }
  return best;
}

struct fixer {
  std::vector<uint8_t>& module;        // the bytes being mended
  const std::vector<uint8_t> original;  // the module as the cell mends found it
  const song_file& song;
  const song_walk& tracker;
  const song_walk& handheld;
  tracker_timing timing;
  entry_groups mended;
  entry_groups left;
  bool handheld_song = false;
  bool engine_rows = false;  // the D already give the engine's rows
  bool d_mended = false;
  bool can_mark = false;     // an empty sample slot can take the mark

  // Visits of a pattern's row at any order position: indices into the walk.
  std::vector<std::vector<uint32_t>> tracker_visits;
  std::vector<std::vector<uint32_t>> handheld_visits;

  fixer(std::vector<uint8_t>& bytes, const song_file& s, const song_walk& t, const song_walk& h,
        tracker_timing how)
      : module(bytes), original(bytes), song(s), tracker(t), handheld(h), timing(how) {
    tracker_visits.resize(size_t{256} * pattern_rows);
    handheld_visits.resize(size_t{256} * pattern_rows);
    for (uint32_t i = 0; i < tracker.rows.size(); ++i) tracker_visits[key(tracker.rows[i])].push_back(i);
    for (uint32_t i = 0; i < handheld.rows.size(); ++i) handheld_visits[key(handheld.rows[i])].push_back(i);
    handheld_song = written_for_handheld(song);
    engine_rows = breaks_give_engine_rows(song);
    find_moving_portamentos();
  }

  // The cells of 5xy that a tracker plays while the channel's portamento
  // has not reached its target, by key(pattern, row) * 8 + channel: the
  // tracker's periods followed along its walk (finetune aside, which moves
  // the note and its target alike).
  std::set<size_t> moving_portamento;

  void find_moving_portamentos() {
    struct channel_period {
      int32_t period = 0;
      int32_t target = 0;
      int32_t speed = 0;  // the portamento's, remembered from 3xx and 5xy's 3
    };
    std::array<channel_period, 8> ch{};
    for (const walked_row& r : tracker.rows) {
      const int32_t slides = static_cast<int32_t>(r.ticks()) - 1;  // every tick but the first
      for (uint32_t c = 0; c < std::min<uint32_t>(song.num_channels, 8); ++c) {
        const std::array<uint8_t, 4> cell = was(r.pattern, r.row, c);
        const uint32_t command = cell_command(cell.data());
        const auto x = static_cast<int32_t>(cell_param(cell.data()));
        const auto note = static_cast<int32_t>(cell_period(cell.data()));
        channel_period& p = ch[c];
        const bool portamento = command == 3 || command == 5;
        if (note != 0) (portamento ? p.target : p.period) = note;
        if (command == 5 && p.period != p.target) moving_portamento.insert(key(r.pattern, r.row) * 8 + c);
        if (command == 3 && x != 0) p.speed = x;
        if (portamento && p.period != 0 && p.target != 0) {
          const int32_t step = p.speed * slides;
          p.period = p.period > p.target ? std::max(p.target, p.period - step) : std::min(p.target, p.period + step);
        } else if (command == 1) {
          p.period = std::max(113, p.period - x * slides);
        } else if (command == 2) {
          p.period = std::min(856, p.period + x * slides);
        } else if (command == 14 && (x >> 4) == 1) {
          p.period -= x & 15;
        } else if (command == 14 && (x >> 4) == 2) {
          p.period += x & 15;
        }
      }
    }
  }

  static size_t key(uint32_t pattern, uint32_t row) { return size_t{pattern} * pattern_rows + row; }
  static size_t key(const walked_row& r) { return key(r.pattern, r.row); }

  size_t cell_offset(uint32_t pattern, uint32_t row, uint32_t channel) const {
    return mod::header_size + size_t{pattern} * song.pattern_bytes() + (size_t{row} * song.num_channels + channel) * 4;
  }
  // The cell in the bytes being mended, or nullptr where the file ends first.
  uint8_t* cell(uint32_t pattern, uint32_t row, uint32_t channel) {
    const size_t at = cell_offset(pattern, row, channel);
    return at + 4 <= module.size() ? module.data() + at : nullptr;
  }
  // The cell as the song had it; an empty cell where the file ends first.
  std::array<uint8_t, 4> was(uint32_t pattern, uint32_t row, uint32_t channel) const {
    std::array<uint8_t, 4> c{};
    const size_t at = cell_offset(pattern, row, channel);
    if (at + 4 <= original.size()) std::memcpy(c.data(), original.data() + at, 4);
    return c;
  }
  // A channel of the row whose command is free in the bytes being mended.
  uint8_t* free_cell(uint32_t pattern, uint32_t row) {
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      uint8_t* at = cell(pattern, row, c);
      if (at != nullptr && command_free(at)) return at;
    }
    return nullptr;
  }

  cell_place place(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel, std::string detail = "") const {
    const std::array<uint8_t, 4> c = was(pattern, row, channel);
    return {order, pattern, row, channel + 1, cell_command(c.data()), cell_param(c.data()), std::move(detail)};
  }

  // A pattern's cell stands for one cell at each order position that plays
  // its row, as the check counts them: the places in the order they are
  // first played.
  std::vector<uint32_t> orders_playing(uint32_t pattern, uint32_t row) const {
    std::vector<uint32_t> orders;
    for (const auto& [walk, visits] : {std::pair{&tracker, &tracker_visits}, std::pair{&handheld, &handheld_visits}}) {
      for (uint32_t i : (*visits)[key(pattern, row)]) {
        const uint32_t o = walk->rows[i].order;
        if (std::find(orders.begin(), orders.end(), o) == orders.end()) orders.push_back(o);
      }
    }
    return orders;
  }
  void add_places(entry_groups& to, const std::string& message, const cell_place& at) {
    std::vector<uint32_t> orders = orders_playing(at.pattern, at.row);
    if (orders.empty()) orders.push_back(at.order);
    for (uint32_t o : orders) {
      cell_place one = at;
      one.order = o;
      to.add(finding_kind::command, message, std::move(one));
    }
  }
  void mend(const std::string& message, const cell_place& at) { add_places(mended, message, at); }
  void leave(const std::string& message, const cell_place& at) { add_places(left, message, at); }

  // Every row either walk plays, once, in the order they are first played.
  void run() {
    std::vector<bool> done(size_t{256} * pattern_rows, false);
    std::vector<std::pair<uint32_t, uint32_t>> rows;  // (order, key)
    for (const song_walk* walk : {&tracker, &handheld}) {
      for (const walked_row& r : walk->rows) {
        if (done[key(r)]) continue;
        done[key(r)] = true;
        rows.emplace_back(r.order, static_cast<uint32_t>(key(r)));
      }
    }
    for (const auto& [order, k] : rows) {
      const uint32_t pattern = k / pattern_rows;
      const uint32_t row = k % pattern_rows;
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        if (cell(pattern, row, c) == nullptr) continue;
        mend_cell(order, pattern, row, c);
        mend_note(order, pattern, row, c);
      }
      mend_pattern_delay(order, pattern, row);
      if (timing == tracker_timing::vblank) mend_vblank_speeds(order, pattern, row);
    }
    if (timing == tracker_timing::vblank) set_tempo_back();
    for (const auto& [order, k] : rows) {
      for (uint32_t c = 0; c < song.num_channels; ++c) report_slides(order, k / pattern_rows, k % pattern_rows, c);
    }
  }

  // The mends that need the cell alone.
  void mend_cell(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const std::array<uint8_t, 4> c = was(pattern, row, channel);
    uint8_t* to = cell(pattern, row, channel);
    const uint32_t command = cell_command(c.data());
    const uint32_t x = cell_param(c.data());
    const uint32_t hi = x >> 4;
    const uint32_t lo = x & 15u;
    auto change = [&](const std::string& message, uint32_t new_command, uint32_t new_param) {
      set_command(to, new_command, new_param);
      mend(message, place(order, pattern, row, channel,
                          command_text(command, x) + " -> " + command_text(new_command, new_param)));
    };
    // The volume slide a tracker plays of 5xy, 6xy and Axy: up when x is set.
    const uint32_t slide = hi != 0 ? x & 0xF0u : lo;
    switch (command) {
      case 5:
        change("5xy (portamento and volume slide): the engine does nothing with it: its volume slide "
               "written as A",
               x == 0 ? 0u : 10u, slide);
        if (moving_portamento.count(key(pattern, row) * 8 + channel) != 0) {
          leave("5xy: the portamento toward the target is not played while it has not reached it (its volume "
                "slide is)",
                place(order, pattern, row, channel));
        }
        break;
      case 6:
        if (handheld_song) break;
        change("6xy (vibrato and volume slide): the engine sets the W directive's filter sweep with it: "
               "its volume slide written as A",
               x == 0 ? 0u : 10u, slide);
        leave("6xy: the vibrato is not played (its volume slide is)", place(order, pattern, row, channel));
        break;
      case 8:
        if (handheld_song) break;
        change("8xy: the engine runs the second cursor through the sample (a tracker pans or does "
               "nothing): cleared",
               0, 0);
        break;
      case 9:
        if (cell_period(c.data()) != 0) break;
        change("9xx without a note: the engine moves the running voice, a tracker does nothing: cleared", 0, 0);
        break;
      case 10:
        if (hi != 0 && lo != 0)
          change("Axy with both nibbles set: the engine slides up and down, a tracker only up: written as Ax0",
                 10, x & 0xF0u);
        break;
      case 12:
        if (x > highest_volume)
          change("Cxy above C40: the engine sets the volume as given, without holding it at 64: written as C40",
                 12, highest_volume);
        break;
      case 13: {
        if (engine_rows) break;
        const uint32_t there = tracker_break_row(x, tracker.breaks());
        if (x == there) break;
        if (!can_mark) {
          // Without the mark a second fix would read the new rows as
          // decimal again.
          leave("Dxy: the engine reads the parameter as one number (D10 is row 16), a tracker as a decimal row, "
                "and no empty sample slot is left to mark the song's D as the engine's rows",
                place(order, pattern, row, channel));
          break;
        }
        change("Dxy: the engine reads the parameter as one number (D10 is row 16), a tracker as a decimal "
               "row: written as the engine's row number",
               13, there);
        d_mended = true;
        break;
      }
      default:
        break;
    }
  }

  // A note without a sample number: the tracker's running sample there.
  void mend_note(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const std::array<uint8_t, 4> c = was(pattern, row, channel);
    if (cell_period(c.data()) == 0 || cell_sample(c.data()) != 0) return;
    const std::string what = "a note without a sample number: the engine ignores the note";
    const std::vector<uint32_t>& visits = tracker_visits[key(pattern, row)];
    if (visits.empty()) {
      leave(what + "; a tracker never plays this row, so the sample it means is not known",
            place(order, pattern, row, channel));
      return;
    }
    std::set<uint32_t> samples, volumes;
    for (uint32_t i : visits) {
      samples.insert(tracker.rows[i].channels[channel].sample);
      volumes.insert(tracker.rows[i].channels[channel].volume);
    }
    if (samples.size() > 1) {
      leave(what + "; the ways into the cell give the channel different samples in a tracker",
            place(order, pattern, row, channel));
      return;
    }
    const uint32_t sample = *samples.begin();
    if (sample == 0) {
      leave(what + "; no sample was set on the channel before it in a tracker", place(order, pattern, row, channel));
      return;
    }
    uint8_t* to = cell(pattern, row, channel);
    set_sample(to, sample);
    std::string detail = text_of("sample %u", sample);
    // The engine starts the sample at its own volume, a tracker's note
    // without a number keeps the running one; under 3 the engine keeps it too.
    const uint32_t command = cell_command(c.data());
    const uint32_t own_volume = std::min<uint32_t>(song.samples[sample - 1].volume, highest_volume);
    if (command != 3 && command != 12 && (volumes.size() > 1 || *volumes.begin() != own_volume)) {
      if (volumes.size() > 1) {
        leave("a note given its sample number: the ways into the cell give different running volumes in a "
              "tracker, and the engine starts the sample at its own",
              place(order, pattern, row, channel));
      } else if (command_free(to)) {
        set_command(to, 12, *volumes.begin());
        detail += text_of(", C%02X keeps the tracker's running volume", *volumes.begin());
      } else {
        leave(text_of("a note given its sample number: the engine starts the sample at its volume, a tracker "
                      "keeps the running volume (%u), and the cell's command leaves no room for a C",
                      *volumes.begin()),
              place(order, pattern, row, channel));
      }
    }
    mend("a note without a sample number: the engine ignores the note, a tracker plays it with the channel's "
         "sample: given the channel's sample number",
         place(order, pattern, row, channel, detail));
  }

  // EEx: the row's ticks as one speed, set back on the next row.
  void mend_pattern_delay(uint32_t order, uint32_t pattern, uint32_t row) {
    int32_t last = -1;
    bool steers = false;  // B, D or a loop going back: a tracker skips the row it goes to
    uint32_t f_count = 0;
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      const std::array<uint8_t, 4> cc = was(pattern, row, c);
      const uint32_t command = cell_command(cc.data());
      const uint32_t x = cell_param(cc.data());
      if (command == 14 && (x >> 4) == 14) last = static_cast<int32_t>(c);
      if (command == 11 || command == 13 || (command == 14 && (x >> 4) == 6 && (x & 15u) != 0)) steers = true;
      if (command == 15 && x != 0) ++f_count;
    }
    if (last < 0) return;
    const std::string message =
        "EEx (pattern delay): the engine does nothing with it: written as F with the row's ticks, the speed "
        "set back on the next row";
    const std::string cannot = "EEx (pattern delay): the engine does nothing with it, and ";
    for (uint32_t c = 0; c < static_cast<uint32_t>(last); ++c) {
      const std::array<uint8_t, 4> cc = was(pattern, row, c);
      if (cell_command(cc.data()) == 14 && (cell_param(cc.data()) >> 4) == 14) {
        set_command(cell(pattern, row, c), 0, 0);
        mend(message, place(order, pattern, row, c, "not the row's last EEx, which is the one a tracker takes: cleared"));
      }
    }
    const auto channel = static_cast<uint32_t>(last);
    const uint32_t x = cell_param(was(pattern, row, channel).data()) & 15u;
    if (x == 0) {
      set_command(cell(pattern, row, channel), 0, 0);
      mend(message, place(order, pattern, row, channel, "EE0 holds nothing: cleared"));
      return;
    }
    const std::vector<uint32_t>& visits = tracker_visits[key(pattern, row)];
    auto refuse = [&](const std::string& why) { leave(cannot + why, place(order, pattern, row, channel)); };
    if (visits.empty()) return refuse("a tracker never plays this row");
    if (steers) return refuse("with a break, a jump or a loop in the row a tracker skips the row it goes to");
    if (timing == tracker_timing::vblank && f_count > 0) return refuse("the row sets a speed under vertical-blank timing");
    std::set<uint32_t> speeds;
    for (uint32_t i : visits) speeds.insert(tracker.rows[i].speed);
    if (speeds.size() > 1) return refuse("the ways into the row play it at different speeds");
    const uint32_t speed = *speeds.begin();
    const uint32_t ticks = speed * (x + 1);
    if (ticks > highest_speed) {
      return refuse(text_of("the row's %u ticks (speed %u held %u times) are more than speed 31", ticks, speed, x + 1));
    }
    // The rows that follow it, and whether each can have the speed set back.
    std::set<size_t> next_rows;
    for (uint32_t i : visits) {
      if (i + 1 < tracker.rows.size()) next_rows.insert(key(tracker.rows[i + 1]));
    }
    std::vector<uint8_t*> set_back;
    for (size_t next : next_rows) {
      const auto p2 = static_cast<uint32_t>(next / pattern_rows);
      const auto r2 = static_cast<uint32_t>(next % pattern_rows);
      bool sets_speed = false;
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const std::array<uint8_t, 4> cc = was(p2, r2, c);
        if (cell_command(cc.data()) == 15 && cell_param(cc.data()) != 0 && cell_param(cc.data()) <= highest_speed)
          sets_speed = true;
      }
      if (sets_speed) continue;
      for (uint32_t j : tracker_visits[next]) {
        const uint32_t before = j == 0 ? 6u : tracker.rows[j - 1].speed;
        if (before != speed) return refuse("the next row is also played after rows of another speed");
      }
      uint8_t* free = free_cell(p2, r2);
      if (free == nullptr) return refuse("the next row has no free command for setting the speed back");
      set_back.push_back(free);
    }
    for (uint8_t* at : set_back) set_command(at, 15, speed);
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      uint8_t* at = cell(pattern, row, c);
      const std::array<uint8_t, 4> cc = was(pattern, row, c);
      const uint32_t command = cell_command(cc.data());
      const uint32_t p = cell_param(cc.data());
      if (c == channel || (command == 15 && p != 0 && p <= highest_speed)) {
        set_command(at, 15, ticks);
      } else if (command == 14 && ((p >> 4) == 1 || (p >> 4) == 2 || (p >> 4) == 10 || (p >> 4) == 11)) {
        // A tracker runs a fine slide once each time the row is played.
        const uint32_t y = (p & 15u) * (x + 1);
        if (y <= 15) {
          set_command(at, 14, (p & 0xF0u) | y);
          mend("a fine slide on a row with EEx: a tracker runs it once each time the row is held: its step "
               "multiplied",
               place(order, pattern, row, c, command_text(14, p) + " -> " + command_text(14, (p & 0xF0u) | y)));
        } else {
          leave(text_of("a fine slide on a row with EEx: a tracker runs it %u times, more than one step of 15",
                        x + 1),
                place(order, pattern, row, c));
        }
      }
    }
    mend(message, place(order, pattern, row, channel,
                        text_of("EE%X at speed %u -> F%02X", x, speed, ticks) +
                            (set_back.empty() ? "" : text_of(", F%02X on the next row", speed))));
  }

  // Vertical-blank timing: each F of 32 or more, a speed of 20 ms ticks, as
  // an engine speed and tempo.
  std::map<size_t, uint32_t> converted_tempo;  // rows whose F was written as speed and tempo

  void mend_vblank_speeds(uint32_t order, uint32_t pattern, uint32_t row) {
    uint32_t f_count = 0;
    int32_t slow = -1;
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      const std::array<uint8_t, 4> cc = was(pattern, row, c);
      if (cell_command(cc.data()) != 15 || cell_param(cc.data()) == 0) continue;
      ++f_count;
      if (cell_param(cc.data()) > highest_speed) slow = static_cast<int32_t>(c);
    }
    if (slow < 0) return;
    const auto channel = static_cast<uint32_t>(slow);
    const uint32_t s = cell_param(was(pattern, row, channel).data());
    const std::string cannot = "Fxy from F20 up under vertical-blank timing (a speed of 20 ms ticks): ";
    if (f_count > 1) {
      return leave(cannot + "the row sets another speed too, so it is not rewritten", place(order, pattern, row, channel));
    }
    const speed_and_tempo e = engine_speed_for(s);
    if (e.speed == 0) {
      return leave(cannot + "speeds above 121 have no engine speed and tempo", place(order, pattern, row, channel));
    }
    uint8_t* tempo_cell = free_cell(pattern, row);
    if (tempo_cell == nullptr) {
      return leave(cannot + "the row has no free command for the tempo", place(order, pattern, row, channel));
    }
    set_command(cell(pattern, row, channel), 15, e.speed);
    set_command(tempo_cell, 15, e.tempo);
    converted_tempo[key(pattern, row)] = e.tempo;
    const double wanted = s * vblank_tick_seconds;
    mend("Fxy from F20 up under vertical-blank timing (a speed of 20 ms ticks): written as the engine speed "
         "and tempo of the nearest row length; its ticks, and the slides that run on them, change length",
         place(order, pattern, row, channel,
               text_of("F%02X (%.3f s a row) -> F%02X F%02X (%u ticks of %.1f ms, %.3f s, %+.2f %%)", s, wanted,
                       e.speed, e.tempo, e.speed, 2500.0 / e.tempo, e.row_seconds,
                       100.0 * (e.row_seconds - wanted) / wanted)));
  }

  // Tempo 125 again wherever the tracker goes back to speeds below 32 after
  // a rewritten F, and where the song starts over.
  void set_tempo_back() {
    if (converted_tempo.empty()) return;
    std::set<size_t> needed;
    std::vector<uint32_t> tempo_before(tracker.rows.size(), starting_tempo);
    uint32_t tempo = starting_tempo;
    for (uint32_t i = 0; i < tracker.rows.size(); ++i) {
      const size_t k = key(tracker.rows[i]);
      tempo_before[i] = tempo;
      if (auto at = converted_tempo.find(k); at != converted_tempo.end()) {
        tempo = at->second;
        continue;
      }
      bool sets_speed = false;
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const std::array<uint8_t, 4> cc = was(tracker.rows[i].pattern, tracker.rows[i].row, c);
        if (cell_command(cc.data()) == 15 && cell_param(cc.data()) != 0) sets_speed = true;
      }
      if (sets_speed && tempo != starting_tempo) {
        needed.insert(k);
        tempo = starting_tempo;
      }
    }
    const std::string message = "tempo 125 (F7D) set back where a tracker goes back to speeds below 32 after an F "
                                "written as speed and tempo, and where the song starts over";
    const std::string cannot = "vertical-blank timing: tempo 125 (F7D) cannot be set back here: ";
    for (size_t k : needed) place_tempo_back(k, message, cannot + "the row has no free command");
    // Where the song starts over: its first row is entered again at the
    // tempo the song ended with.
    if (tempo != starting_tempo && tracker.end == walk_end::song_end && !tracker.rows.empty()) {
      const size_t first = key(tracker.rows.front());
      if (converted_tempo.count(first) != 0 || needed.count(first) != 0) return;
      for (uint32_t j : tracker_visits[first]) {
        if (j != 0 && tempo_before[j] != starting_tempo) {
          return leave(cannot + "the song's first row is also played after a rewritten F",
                       place(tracker.rows.front().order, tracker.rows.front().pattern, 0, 0));
        }
      }
      place_tempo_back(first, message, cannot + "the song's first row has no free command");
    }
  }

  void place_tempo_back(size_t k, const std::string& message, const std::string& cannot) {
    const auto pattern = static_cast<uint32_t>(k / pattern_rows);
    const auto row = static_cast<uint32_t>(k % pattern_rows);
    const uint32_t order = tracker.rows[tracker_visits[k].front()].order;
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      uint8_t* at = cell(pattern, row, c);
      if (at != nullptr && command_free(at)) {
        set_command(at, 15, starting_tempo);
        mend(message, place(order, pattern, row, c, "F7D"));
        return;
      }
    }
    leave(cannot, place(order, pattern, row, 0));
  }

  // Slides as the mended cell has them: the engine's run on every tick of
  // the row, a tracker's on every tick but the first.
  void report_slides(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const uint8_t* c = cell(pattern, row, channel);
    if (c == nullptr) return;
    const uint32_t command = cell_command(c);
    if (command == 1 || command == 2 || command == 3 || (command == 10 && cell_param(c) != 0)) {
      leave("1xx, 2xx, 3xx, Axy: the engine slides on every tick of the row, a tracker on every tick but the first",
            place(order, pattern, row, channel));
    }
  }
};

// The size of the file fix writes for module: the module, or the song
// database that holds it when the song came as one.
uint64_t written_size(const std::vector<uint8_t>& module, song_source source) {
  if (source == song_source::module_file) return module.size();
  conversion::database_output database;
  if (conversion::module_to_database(module, "", conversion::long_names::cut, database) != conversion::failure::none)
    return module.size();
  return database.size;
}

// Unpacks ADPCM samples in place of their packed bytes, when the file fix
// writes (the module, or its song database) stays within the converters'
// limit.
void unpack_samples(std::vector<uint8_t>& module, const song_file& song, song_source source, entry_groups& mended,
                    entry_groups& left) {
  const stored_samples stored = find_stored_samples(module, song);
  if (!stored.any_packed) return;
  const uint64_t data_offset = stored.samples.front().offset;
  auto name = [&](uint32_t i) {
    const std::string n = printable_name(song.samples[i].name);
    return "sample " + std::to_string(i + 1) + (n.empty() ? "" : " '" + n + "'");
  };
  std::vector<uint8_t> out(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(data_offset));
  std::vector<std::pair<uint32_t, std::string>> unpacked;  // sample, what was done
  for (uint32_t i = 0; i < stored.samples.size(); ++i) {
    const stored_sample& s = stored.samples[i];
    const auto from = module.begin() + static_cast<std::ptrdiff_t>(s.offset);
    if (s.packed && s.present == s.stored_bytes) {
      const std::vector<uint8_t> plain = unpack_adpcm({module.data() + s.offset, s.present}, s.length);
      out.insert(out.end(), plain.begin(), plain.end());
      unpacked.emplace_back(i + 1, text_of("%s: packed sample data (ModPlug ADPCM, %s bytes): unpacked to %s bytes of "
                                           "8-bit samples",
                                           name(i).c_str(), thousands(s.stored_bytes).c_str(),
                                           thousands(s.length).c_str()));
    } else {
      // A packed sample that the file cuts short stays as it is.
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(s.present));
    }
  }
  if (stored.end < module.size()) out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(stored.end), module.end());
  const uint64_t unpacked_size = written_size(out, source);
  if (unpacked_size > converter_file_limit) {
    for (uint32_t i = 0; i < stored.samples.size(); ++i) {
      if (!stored.samples[i].packed) continue;
      left.add_file(finding_kind::file,
                    text_of("%s: packed (ModPlug ADPCM, %s bytes, %s unpacked): unpacked the file would be %s "
                            "bytes, over the converters' 1,000,000, so it stays packed (the engine plays the packed "
                            "bytes as noise)",
                            name(i).c_str(), thousands(stored.samples[i].stored_bytes).c_str(),
                            thousands(stored.samples[i].length).c_str(), thousands(unpacked_size).c_str()),
                    i + 1);
    }
    return;
  }
  for (const auto& [sample, text] : unpacked) mended.add_file(finding_kind::file, text, sample);
  module = std::move(out);
}

// The 4-channel signature on an 8-channel song, as trackers tell one.
bool eight_channels_signed_mk(std::span<const uint8_t> module) { return read_tracker_channels(module).eight_channel_mk; }

// The last empty sample slot whose name is blank (0 bytes and spaces), from
// 1; 0 when there is none.
uint32_t mark_slot(const song_file& song) {
  for (uint32_t i = mod::sample_count; i-- > 0;) {
    const song_sample& s = song.samples[i];
    const bool blank = std::all_of(s.name.begin(), s.name.end(), [](uint8_t b) { return b == 0 || b == ' '; });
    if (s.announced_length == 0 && blank) return i + 1;
  }
  return 0;
}

// The mark that the song's D give the engine's rows, in that slot.
void mark_engine_rows(std::vector<uint8_t>& module, const song_file& song, entry_groups& mended) {
  const uint32_t slot = mark_slot(song);
  if (slot == 0) return;
  {
    const uint32_t i = slot - 1;
    uint8_t* name = module.data() + mod::sample_header_offset(i + 1);
    std::memset(name, 0, mod::sample_name_size - 1);  // byte 21, the echo level, stays
    std::memcpy(name, engine_rows_mark, engine_rows_mark_size);
    mended.add_file(finding_kind::file,
                    text_of("the song's D now give the engine's row numbers: marked so in the name of the empty "
                            "sample %u ('%s'), which check and fix read",
                            i + 1, engine_rows_mark));
  }
}

}  // namespace

bool written_for_handheld(const song_file& song) {
  for (const song_sample& s : song.samples) {
    if (s.length > 0 && directive_flags(s.name.data()) != 0) return true;
  }
  return false;
}

bool breaks_give_engine_rows(const song_file& song) {
  for (const song_sample& s : song.samples) {
    if (s.announced_length == 0 && std::memcmp(s.name.data(), engine_rows_mark, engine_rows_mark_size) == 0)
      return true;
  }
  return false;
}

fix_result fix_song(std::span<const uint8_t> bytes, const fix_settings& settings) {
  fix_result result;
  // A song database is mended as the module it holds and given back as one.
  std::vector<uint8_t> module;
  std::string database_name;
  {
    conversion::module_output held;
    if (conversion::database_to_module(bytes, held) == conversion::failure::none) {
      result.source = song_source::song_database;
      module.resize(held.size);
      conversion::join_pieces(held.parts(), module.data());
      database_name = held.name;
    } else {
      module.assign(bytes.begin(), bytes.end());
    }
  }
  const std::vector<uint8_t> unmended = module;
  parse_result parsed = parse_song(module, settings.rule);
  if (!parsed.song) {
    result.error = parsed.error;
    return result;
  }
  entry_groups mended;
  entry_groups left;

  if (eight_channels_signed_mk(module)) {
    std::memcpy(module.data() + mod::signature_offset, "8CHN", 4);
    mended.add_file(finding_kind::file,
                    "the signature M.K. said 4 channels, but the file's size fits 8 channels exactly: signed 8CHN, "
                    "so that the handheld and mod2pdb read its 8 channels");
    parsed = parse_song(module, settings.rule);
  }
  unpack_samples(module, *parsed.song, result.source, mended, left);

  song_walks walks = walk_song(module, settings.rule, settings.cap_seconds, settings.timing);
  if (!walks.song) {
    result.error = walks.error;
    return result;
  }
  result.timing = walks.timing;
  fixer f(module, *walks.song, walks.tracker, walks.handheld, walks.timing.timing);
  for (const finding& e : mended.entries()) f.mended.add_file(e.kind, e.message, e.sample);
  for (const finding& e : left.entries()) f.left.add_file(e.kind, e.message, e.sample);
  f.can_mark = mark_slot(*walks.song) != 0;
  f.run();
  if (f.d_mended) mark_engine_rows(module, *walks.song, f.mended);

  // What stays: the check's findings of the fixed song, where fix has not
  // said why already.
  parse_result fixed = parse_song(module, settings.rule);
  std::vector<finding> own_left = f.left.take();
  std::vector<finding> all_left;
  if (fixed.song) {
    std::set<std::array<uint32_t, 3>> explained;  // pattern, row, channel
    for (const finding& e : own_left)
      for (const cell_place& c : e.cells) explained.insert({c.pattern, c.row, c.channel});
    const song_walks fixed_walks = walk_song(module, settings.rule, settings.cap_seconds);
    for (std::vector<finding> part : {command_findings(*fixed.song, fixed_walks), file_findings(module, *fixed.song)}) {
      for (finding& e : part) {
        if (!e.cells.empty()) {
          std::erase_if(e.cells, [&](const cell_place& c) { return explained.count({c.pattern, c.row, c.channel}) != 0; });
          if (e.cells.empty()) continue;
        }
        all_left.push_back(std::move(e));
      }
    }
  }
  all_left.insert(all_left.end(), own_left.begin(), own_left.end());

  if (module == unmended) {
    result.bytes.assign(bytes.begin(), bytes.end());
  } else if (result.source == song_source::song_database) {
    conversion::database_output out;
    if (conversion::module_to_database(module, database_name, conversion::long_names::cut, out) !=
        conversion::failure::none) {
      result.error = "the fixed module cannot be made a song database";
      return result;
    }
    result.bytes.resize(out.size);
    conversion::join_pieces(out.pieces, result.bytes.data());
  } else {
    result.bytes = std::move(module);
  }
  if (result.bytes.size() > converter_file_limit) {
    all_left.push_back({finding_kind::file,
                        text_of("the fixed song is %s bytes, over the converters' limit of 1,000,000: %s will "
                                "not convert it",
                                thousands(result.bytes.size()).c_str(),
                                result.source == song_source::module_file ? "mod2pdb" : "pdb2mod"),
                        {},
                        std::nullopt});
  }
  result.changed = !std::equal(result.bytes.begin(), result.bytes.end(), bytes.begin(), bytes.end());
  result.mended = f.mended.take();
  result.left = std::move(all_left);
  return result;
}
