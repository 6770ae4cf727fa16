// The cells of a fixed song: what a note plays and at what volume, mended
// cell by cell as the tracker plays it, wherever the cell's one command can
// say it; otherwise the cell stays and the departure is said.
//   - 5xy with a note: 300 where the slide is 0 and the volumes agree (the
//     engine glides to the note), else its volume slide as A and the glide
//     said; 5xy without a note and 6xy: the volume slide as A;
//   - 8xy cleared, 9xx without a note cleared, Axy with both nibbles Ax0,
//     C above 64 C40;
//   - a note without a sample number: the channel's sample as the tracker
//     has it, only where the engine then starts it at the tracker's running
//     volume (the sample's own, or a C in a free cell; A00 counts as free);
//   - F00: C00 in the row's free cells whose channels hold a looped note,
//     since the engine holds the row for good where a tracker stops;
//   - slides on a row's first tick are said.

#include <algorithm>
#include <set>

#include "commands.h"
#include "fix_pass.h"

namespace fix_detail {
namespace {

// The tracker's running sample and volume at a cell, the same on every way
// into it; none where the ways disagree or the tracker never plays it.
struct running_state {
  bool known = false;
  bool played = false;
  uint32_t sample = 0;
  uint32_t volume = 0;
};

running_state running_at(const fix_pass& pass, uint32_t pattern, uint32_t row, uint32_t channel) {
  running_state out;
  std::set<uint32_t> samples, volumes;
  for (uint32_t i : pass.tracker_visits[row_key(pattern, row)]) {
    samples.insert(pass.tracker.rows[i].channels[channel].sample);
    volumes.insert(pass.tracker.rows[i].channels[channel].volume);
  }
  out.played = !samples.empty();
  if (samples.size() != 1 || volumes.size() != 1) return out;
  out.known = true;
  out.sample = *samples.begin();
  out.volume = *volumes.begin();
  return out;
}

uint32_t own_volume(const fix_pass& pass, uint32_t sample) {
  return std::min<uint32_t>(pass.song.samples[sample - 1].volume, highest_volume);
}

struct cell_mender {
  fix_pass& pass;

  // The cells of 5xy that a tracker plays while the channel's portamento
  // has not reached its target, by row_key * 8 + channel: the tracker's
  // periods followed along its walk (finetune aside, which moves the note
  // and its target alike).
  std::set<size_t> moving_portamento;

  explicit cell_mender(fix_pass& p) : pass(p) { find_moving_portamentos(); }

  void find_moving_portamentos() {
    struct channel_period {
      int32_t period = 0;
      int32_t target = 0;
      int32_t speed = 0;  // the portamento's, remembered from 3xx and 5xy's 3
    };
    std::array<channel_period, 8> ch{};
    for (const walked_row& r : pass.tracker.rows) {
      const int32_t slides = static_cast<int32_t>(r.ticks()) - 1;  // every tick but the first
      for (uint32_t c = 0; c < std::min<uint32_t>(pass.channels(), 8); ++c) {
        const std::array<uint8_t, 4> cell = pass.was(r.pattern, r.row, c);
        const uint32_t command = cell_command(cell.data());
        const auto x = static_cast<int32_t>(cell_param(cell.data()));
        const auto note = static_cast<int32_t>(cell_period(cell.data()));
        channel_period& p = ch[c];
        const bool portamento = command == 3 || command == 5;
        if (note != 0) (portamento ? p.target : p.period) = note;
        if (command == 5 && p.period != p.target) moving_portamento.insert(row_key(r.pattern, r.row) * 8 + c);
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

  void run() {
    for (const auto& [order, k] : pass.rows_played) {
      const auto pattern = static_cast<uint32_t>(k / mod::pattern_rows);
      const auto row = static_cast<uint32_t>(k % mod::pattern_rows);
      for (uint32_t c = 0; c < pass.channels(); ++c) {
        if (pass.cell(pattern, row, c) == nullptr) continue;
        mend_command(order, pattern, row, c);
        mend_note(order, pattern, row, c);
      }
    }
    if (pass.tracker.end == walk_end::stopped && pass.tracker.end_cell) mend_stop(*pass.tracker.end_cell);
    for (const auto& [order, k] : pass.rows_played) {
      for (uint32_t c = 0; c < pass.channels(); ++c)
        report_slides(order, static_cast<uint32_t>(k / mod::pattern_rows), static_cast<uint32_t>(k % mod::pattern_rows), c);
    }
  }

  // The mends that need the cell alone, and 5xy with a note.
  void mend_command(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const std::array<uint8_t, 4> c = pass.was(pattern, row, channel);
    uint8_t* to = pass.cell(pattern, row, channel);
    const uint32_t command = cell_command(c.data());
    const uint32_t x = cell_param(c.data());
    const uint32_t hi = x >> 4;
    const uint32_t lo = x & 15u;
    auto change = [&](const std::string& message, uint32_t new_command, uint32_t new_param) {
      set_command(to, new_command, new_param);
      pass.mend(message, pass.place(order, pattern, row, channel,
                                    command_text(command, x) + " -> " + command_text(new_command, new_param)));
    };
    // The volume slide a tracker plays of 5xy, 6xy and Axy: up when x is set.
    const uint32_t slide = hi != 0 ? x & 0xF0u : lo;
    switch (command) {
      case 5:
        if (cell_period(c.data()) != 0) return mend_glide(order, pattern, row, channel);
        change("5xy (portamento and volume slide): the engine does nothing with it: its volume slide "
               "written as A",
               x == 0 ? 0u : 10u, slide);
        if (moving_portamento.count(row_key(pattern, row) * 8 + channel) != 0) {
          pass.leave("5xy: the portamento toward the target is not played while it has not reached it (its volume "
                     "slide is)",
                     pass.place(order, pattern, row, channel));
        }
        break;
      case 6:
        if (pass.handheld_song) break;
        change("6xy (vibrato and volume slide): the engine sets the W directive's filter sweep with it: "
               "its volume slide written as A",
               x == 0 ? 0u : 10u, slide);
        pass.leave("6xy: the vibrato is not played (its volume slide is)", pass.place(order, pattern, row, channel));
        break;
      case 8:
        if (pass.handheld_song) break;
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
          change("Axy with both nibbles set: the engine slides up and down, a tracker only up: written as Ax0", 10,
                 x & 0xF0u);
        break;
      case 12:
        if (x > highest_volume)
          change("Cxy above C40: the engine sets the volume as given, without holding it at 64: written as C40", 12,
                 highest_volume);
        break;
      default:
        break;
    }
  }

  // 5xy with a note: a tracker glides to the note and slides the volume;
  // the engine's 3 glides (keeping the running volume, as the tracker
  // does where the sample's own volume is the running one), its A slides.
  void mend_glide(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const std::array<uint8_t, 4> c = pass.was(pattern, row, channel);
    uint8_t* to = pass.cell(pattern, row, channel);
    const uint32_t x = cell_param(c.data());
    const running_state run = running_at(pass, pattern, row, channel);
    const uint32_t sample = cell_sample(c.data()) != 0 ? cell_sample(c.data()) : run.sample;
    const std::string what = "5xy with a note (glide to the note and volume slide): the engine starts the note";
    if (x == 0) {
      if (run.known && sample >= 1 && sample <= mod::sample_count && run.volume == own_volume(pass, sample)) {
        set_command(to, 3, 0);
        set_sample(to, sample);
        pass.mend(what + ": written as 300, which glides to it",
                  pass.place(order, pattern, row, channel, text_of("500 -> 300, sample %u", sample)));
      } else {
        pass.leave(what + "; 300 would glide to it but change the volume, which the tracker keeps",
                   pass.place(order, pattern, row, channel));
      }
      return;
    }
    const uint32_t slide = (x >> 4) != 0 ? x & 0xF0u : x & 15u;
    set_command(to, 10, slide);
    pass.mend(what + ": its volume slide written as A",
              pass.place(order, pattern, row, channel, command_text(5, x) + " -> " + command_text(10, slide)));
    pass.leave(what + " where a tracker glides to it (one command cannot say both)",
               pass.place(order, pattern, row, channel));
  }

  // A note without a sample number: the tracker's running sample there,
  // where the engine then starts it at the tracker's running volume.
  void mend_note(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const std::array<uint8_t, 4> c = pass.was(pattern, row, channel);
    if (cell_period(c.data()) == 0 || cell_sample(c.data()) != 0) return;
    uint8_t* to = pass.cell(pattern, row, channel);
    if (cell_sample(to) != 0) return;  // given its sample by a mend of its command
    const std::string what = "a note without a sample number: the engine ignores the note";
    const cell_place at = pass.place(order, pattern, row, channel);
    const running_state run = running_at(pass, pattern, row, channel);
    if (!run.played) return pass.leave(what + "; a tracker never plays this row, so the sample it means is not known", at);
    if (!run.known) {
      return pass.leave(what + "; the ways into the cell give the channel different samples or volumes in a tracker", at);
    }
    if (run.sample == 0) return pass.leave(what + "; no sample was set on the channel before it in a tracker", at);
    // The engine starts the sample at its own volume, a tracker's note
    // without a number keeps the running one; C sets it in both, and under
    // 3 the engine keeps it.
    const uint32_t command = cell_command(to);
    const bool same_volume = run.volume == own_volume(pass, run.sample);
    std::string detail = text_of("sample %u", run.sample);
    if (command != 12 && command != 3 && !same_volume) {
      if (!command_free(to)) {
        return pass.leave(text_of("%s; given its sample number the engine would start it at the sample's volume "
                                  "(%u) where a tracker keeps the running one (%u), and the cell's command leaves "
                                  "no room for a C",
                                  what.c_str(), own_volume(pass, run.sample), run.volume),
                          at);
      }
      set_command(to, 12, run.volume);
      detail += text_of(", C%02X keeps the tracker's running volume", run.volume);
    }
    set_sample(to, run.sample);
    pass.mend("a note without a sample number: the engine ignores the note, a tracker plays it with the channel's "
              "sample: given the channel's sample number",
              pass.place(order, pattern, row, channel, detail));
  }

  // F00: a tracker stops as the row begins; the engine holds the row for
  // good and looped notes sound on. C00 silences them.
  void mend_stop(const cell_position& stop) {
    const uint32_t i = pass.tracker.visits(stop.order, stop.row).empty() ? 0 : pass.tracker.visits(stop.order, stop.row).back();
    if (i >= pass.tracker.rows.size()) return;
    const walked_row& r = pass.tracker.rows[i];
    for (uint32_t c = 0; c < std::min<uint32_t>(pass.channels(), 8); ++c) {
      const std::array<uint8_t, 4> was = pass.was(stop.pattern, stop.row, c);
      const uint32_t sample = cell_sample(was.data()) != 0 ? cell_sample(was.data()) : r.channels[c].sample;
      if (sample == 0 || sample > mod::sample_count) continue;
      const song_sample& s = pass.song.samples[sample - 1];
      const bool sounds = s.length > 0 && s.loop_len > 2 && (cell_sample(was.data()) != 0 || r.channels[c].volume > 0);
      if (!sounds) continue;
      uint8_t* to = pass.cell(stop.pattern, stop.row, c);
      if (to != nullptr && cell_command(to) == 12 && cell_param(to) == 0) continue;  // silenced already
      const cell_place at = pass.place(stop.order, stop.pattern, stop.row, c);
      if (to != nullptr && command_free(to)) {
        set_command(to, 12, 0);
        pass.mend("F00: a tracker stops, the engine holds the row for good and its looped notes sound on: C00 "
                  "silences the channel",
                  pass.place(stop.order, stop.pattern, stop.row, c, "C00"));
      } else {
        pass.leave("F00: a tracker stops, the engine holds the row for good and this channel's looped note sounds "
                   "on (its cell has no room for C00)",
                   at);
      }
    }
  }

  // Slides as the mended cell has them: the engine's run on every tick of
  // the row, a tracker's on every tick but the first.
  void report_slides(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel) {
    const uint8_t* c = pass.cell(pattern, row, channel);
    if (c == nullptr) return;
    const uint32_t command = cell_command(c);
    if (command == 1 || command == 2 || command == 3 || (command == 10 && cell_param(c) != 0)) {
      pass.leave("1xx, 2xx, 3xx, Axy: the engine slides on every tick of the row, a tracker on every tick but the "
                 "first",
                 pass.place(order, pattern, row, channel));
    }
  }
};

}  // namespace

void mend_cells(fix_pass& pass) { cell_mender(pass).run(); }

}  // namespace fix_detail
