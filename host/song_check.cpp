/*
 * Compares what the engine does with a song to what a tracker does, and words the differences as
 * findings. song_findings gathers them: cell readings first, then the file, the sample names, the
 * sound and the length, sorted by effect. The cell readings rest on walks made beforehand, which
 * tell which rows are reached and how a tracker finds each channel there. A reading's message is
 * the key its cells are grouped by, so one cell's own numbers go into its detail. parting_cause
 * and played_row_at stand apart and answer for a single row or frame.
 */
#include "song_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>


#include "channel_reading.h"
#include "channel_state.h"
#include "engine_host.h"
#include "format/file_limit.h"
#include "format/module_file.h"
#include "song_data.h"
#include "song_fix.h"
#include "stored_samples.h"
#include "tempo.h"
#include "song_walk.h"

namespace {

// The values go through C varargs unchecked: strings must come as c_str() and integers in the
// width the pattern names. Text past 511 characters is cut off.
std::string text_of(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// 2045950 as "2,045,950".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so the places still to be visited do not shift: 2045950 becomes 2045,950
  // and then 2,045,950. The loop stops at three digits or fewer, so no comma is put in front.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// index counts from 0, the number in the text from 1. A sample whose printable name is empty gets
// the number alone, without quotes.
std::string sample_text(const song_file& song, uint32_t index) {
  const std::string name = printable_name(song.samples[index].name);
  return "sample " + std::to_string(index + 1) + (name.empty() ? "" : " '" + name + "'");
}

// The empty names belong to E1, E2, EA and EB, the fine slides, for which read_cell returns before
// it asks for a name.
const char* extended_name(uint32_t sub) {
  static const char* const names[16] = {
      "filter",          "",           "",           "glissando",   "vibrato waveform",
      "finetune",        "pattern loop", "tremolo waveform", "panning", "retrigger",
      "",                "",           "note cut",   "note delay",  "pattern delay",
      "invert loop"};
  return names[sub & 15u];
}

// What an E sub-command the engine ignores does in a tracker.
finding_effect extended_effect(uint32_t sub) {
  // What changes which rows play or how long they last is form. A sub-command without a case here,
  // such as the retrigger or the note cut, counts as timbre.
  switch (sub) {
    case extended_pattern_loop:
    case extended_pattern_delay:
      return finding_effect::form;
    case extended_glissando:
    case extended_vibrato_waveform:
    case extended_finetune:
      return finding_effect::pitch;
    case extended_tremolo_waveform:
      return finding_effect::volume;
    default:
      return finding_effect::timbre;
  }
}

struct cell_reading {
  std::string message;  // "" when the engine reads the cell as a tracker does
  // The numbers of this one cell. They stay out of message, since cell_groups would otherwise open
  // a new finding for each different number.
  std::string detail;
  finding_effect effect = finding_effect::form;
};

// What this engine does otherwise than a tracker with a cell, under the
// tracker's reading of this song; the cell's own fields only.
cell_reading read_cell(const pattern_cell& c, const tracker_rules& rules) {
  const uint32_t x = c.param;
  using enum finding_effect;
  // Each case returns an empty reading where both agree. What depends on the channel's state, such
  // as 900 after an earlier 9xx, is left to read_cell_in_context.
  switch (c.command) {
    case command_none:
      // Command 0 with parameter 0 is a cell without an effect, not an arpeggio.
      if (x == 0) return {};
      return {"0xy (arpeggio): the engine plays no arpeggio; the note keeps its pitch", "", pitch};
    case command_vibrato:
      return {"4xy (vibrato): the engine does nothing with it", "", pitch};
    case command_portamento_volume:
      return {"5xy (portamento and volume slide): the engine does nothing with it; a note in the "
              "cell starts afresh instead of being slid to",
              "", pitch};
    case command_sweep_speed:
      return {"6xy: the engine sets the speed of the W directive's filter sweep (xy x 64); a "
              "tracker plays vibrato and a volume slide",
              "", pitch};
    case command_filter:
      return {"7xy: the engine sets the C directive's cutoff and the R directive's wave speed; a "
              "tracker plays tremolo",
              "", volume};
    case command_second_cursor:
      return {"8xy: the engine runs the second cursor through the sample at the pace of note xy "
              "(8FF puts the cursor back to the start); a tracker pans or does nothing",
              "", timbre};
    case command_sample_offset:
      // With a note in the cell both start it at the offset, so only a 9xx without a note differs
      // by the cell's own fields.
      if (x == 0 || c.period != 0) return {};
      return {"9xx without a note: the engine moves the running voice to the offset; a tracker does nothing", "",
              timbre};
    case command_volume_slide:
      // With one nibble empty both slide the same way. A52 moves the engine's volume up by 3 a
      // tick, a tracker's by 5.
      if ((x >> 4) == 0 || (x & 15u) == 0) return {};
      return {"Axy with both nibbles set: the engine slides up and down (x - y a tick), a tracker only up", "",
              volume};
    case command_set_volume:
      // The detail below shows the parameter as a signed byte, which is how values from C80 on
      // turn negative: C41 is 65, CFF is -1.
      if (x <= highest_volume) return {};
      return {"Cxy above C40: the engine sets the volume as given, without holding it at 64 "
              "(louder; from C80 on, the wave inverted)",
              text_of("C%02X is volume %d here", x, static_cast<int8_t>(x)), volume};
    case command_pattern_break: {
      // The tracker's row depends on how this song's breaks are read. In decimal D10 is row 10
      // there and row 16 in the engine, while D05 is row 5 in both and gives no finding.
      const uint32_t there = tracker_break_row(x, rules.breaks);
      // Past D3F the engine breaks to row 0, as a tracker does past D63:
      // only a tracker's row other than 0 is a departure.
      if (x >= pattern_rows) {
        // D40 is 64 to the engine, so it goes to row 0, while a decimal reading goes to row 40:
        // that is reported. D64 ends at row 0 in both and is not.
        if (there == 0) return {};
        return {"Dxy past D3F: the engine reads the parameter as one number, a row past 63, and "
                "breaks to row 0",
                text_of("D%02X is row %u", x, x)};
      }
      if (x == there) return {};
      // Has to come before the decimal wording, which would explain the difference by digits that
      // this reading does not use.
      if (rules.breaks == break_reading::row_0) {
        return {"Dxy: the engine breaks to row xy; the song uses nothing NoiseTracker lacked, and a "
                "tracker reads it as NoiseTracker's, where D breaks to row 0",
                text_of("D%02X goes to row %u here, to row 0 in a tracker", x, x)};
      }
      return {"Dxy: the engine reads the parameter as one number (D10 is row 16); a tracker reads "
              "its digits as a decimal row",
              text_of("D%02X goes to row %u here, to row %u in a tracker", x, x, there)};
    }
    case command_extended: {
      const uint32_t sub = x >> 4;
      // Fine slides are read by both. Their one difference, the bound on the pitch, needs the
      // running period and is found in read_cell_in_context.
      if (sub == extended_fine_slide_up || sub == extended_fine_slide_down || sub == extended_fine_volume_up ||
          sub == extended_fine_volume_down)
        return {};
      // The sub-command is part of the message and its value is not, so E61 and E62 share a
      // finding while E6x and E9x have one each.
      return {text_of("E%Xx (%s): the engine does nothing with it", sub, extended_name(sub)), "",
              extended_effect(sub)};
    }
    case command_speed_tempo:
      // Handled before the speed and tempo test below, which is about parameters from 32 up. The
      // effect is left at its default, form.
      if (x == 0) {
        return {"F00: the engine stays on this row for good (speed 0) while the notes sound on (a "
                "render here ends after its tick); a tracker stops the song here",
                ""};
      }
      // Only a song guessed to be timed by the vertical blank reads F of 32
      // or more otherwise than the engine.
      if (engine_f(x) == f_effect::tempo && tracker_f(x, rules.timing) == f_effect::speed) {
        return {"Fxy from F20 up: the engine reads it as a tempo (F20: ticks of 78 ms); the song is "
                "read with vertical-blank timing, where it is a speed (F20: 32 ticks of 20 ms)",
                text_of("F%02X is tempo %u here, speed %u in a tracker", x, x, x)};
      }
      return {};
    default:
      return {};
  }
}

// What the engine does otherwise with a cell given the channel as a
// tracker has it when the row begins (running sample, volume, period, last
// offset), at the row's speed; none when it reads the same.
cell_reading read_cell_in_context(const song_file& song, const pattern_cell& c, const tracker_channel& channel,
                                  uint32_t speed) {
  using enum finding_effect;
  const uint32_t x = c.param;
  // Covers only differences that need the channel's state. A difference visible in the cell alone
  // belongs in read_cell, which also serves cells no walk has reached.
  switch (c.command) {
    case command_slide_up:
    case command_slide_down: {
      if (x == 0) {
        // If the channel has no last speed, the engine has nothing to slide by either, and both do
        // nothing.
        if (!channel.slide_speed) return {};
        return {"100 or 200 (a slide without a speed): the engine slides again at the channel's last speed (of "
                "1xx, 2xx or 3xx); a tracker does nothing",
                "", pitch};
      }
      // The engine slides on every tick of the row, a tracker on all but
      // the first, and a tracker stops at B-3 (period 113) and C-1 (856).
      const uint32_t period = c.period != 0 ? c.period : channel.period;
      // No note has given the channel a period yet, so there is nothing to measure against the
      // bounds.
      if (period == 0) return {};
      // The engine's slide over the whole row, one step for each tick. From period 120 at speed 6,
      // 102 moves 12 and ends at 108, past the bound of 113. At speed 3 it moves 6, ends at 114
      // and is not reported.
      const auto moved = static_cast<int32_t>(x * speed);
      // Compared as signed numbers: a long slide can move further than the period itself, and an
      // unsigned difference would wrap to a large value and hide it.
      if (c.command == command_slide_up && static_cast<int32_t>(period) - moved < 113) {
        return {"1xx past B-3: a tracker stops the slide at period 113 (B-3); the engine slides on, up to period 54 "
                "(more than an octave higher)",
                text_of("from period %u, %u a tick", period, x), pitch};
      }
      // From period 840 at speed 6, 203 moves 18 and ends at 858, past 856. At speed 5 it ends at
      // 855 and nothing is reported.
      if (c.command == command_slide_down && static_cast<int32_t>(period) + moved > 856) {
        return {"2xx past C-1: a tracker stops the slide at period 856 (C-1); the engine slides on, down to period "
                "1814 (more than an octave lower)",
                text_of("from period %u, %u a tick", period, x), pitch};
      }
      return {};
    }
    case command_tone_portamento:  // (with 5xy the engine takes the sample's volume too)
      // The test of c.sample also keeps the index below within the sample table, since the cell
      // counts samples from 1. Without a sample running on the channel there is no volume to
      // compare.
      if (c.sample == 0 || c.sample > sample_count || channel.sample == 0) return {};
      // The sample's volume is held at the highest volume before comparing. If the channel already
      // has that volume, setting it or keeping it sounds the same.
      if (std::min<uint32_t>(song.samples[c.sample - 1].volume, highest_volume) == channel.volume) return {};
      return {"3xx with a sample number: a tracker sets the volume to the sample's; the engine keeps the "
              "channel's running volume",
              text_of("volume %u here, %u in a tracker", channel.volume,
                      std::min<uint32_t>(song.samples[c.sample - 1].volume, highest_volume)),
              volume};
    case command_extended: {
      // E1x and E2x: a tracker bounds the fine slides as the slides, at B-3
      // and C-1; the engine moves the period by x without a bound.
      const uint32_t kind = x >> 4;
      const uint32_t y = x & 15u;
      if (kind != extended_fine_slide_up && kind != extended_fine_slide_down) return {};
      const uint32_t period = c.period != 0 ? c.period : channel.period;
      if (period == 0 || y == 0) return {};
      // The 113 + y form avoids an unsigned subtraction that could wrap. From period 115, E12
      // lands on 113 and agrees with a tracker; E13 would reach 112 and is reported.
      if (kind == extended_fine_slide_up && period < 113 + y) {
        return {"E1x past B-3: a tracker stops the fine slide at period 113 (B-3); the engine goes on, without a "
                "bound",
                text_of("from period %u, E1%X", period, y), pitch};
      }
      if (kind == extended_fine_slide_down && period + y > 856) {
        return {"E2x past C-1: a tracker stops the fine slide at period 856 (C-1); the engine goes on, without a "
                "bound",
                text_of("from period %u, E2%X", period, y), pitch};
      }
      return {};
    }
    case command_sample_offset:
      // Needs all three: a parameter of 0, an earlier offset on the channel, and a note that could
      // start there.
      if (x != 0 || channel.offset == 0 || c.period == 0) return {};
      return {"900 after a 9xx: a tracker starts the note at the last offset again; the engine at the sample's "
              "start",
              text_of("9%02X before it", channel.offset), timbre};
    default:
      return {};
  }
}

// The engine's slides run on every tick of a row, a tracker's on every tick
// but the first: each row's slide goes one tick's step further here.
cell_reading read_first_tick_slide(const pattern_cell& c) {
  using enum finding_effect;
  switch (c.command) {
    case command_tone_portamento:  // 300 goes on sliding, in both
    case command_slide_up:
    case command_slide_down:
      // 100 and 200 have no step of their own to run once more. read_cell_in_context deals with
      // them through the channel's last speed.
      if (c.param == 0 && c.command != command_tone_portamento) return {};
      return {"1xx, 2xx, 3xx: the engine slides the pitch on every tick of the row, a tracker on every tick but "
              "the first (a step further each row)",
              "", pitch};
    case command_volume_slide:
      if (c.param == 0) return {};
      return {"Axy: the engine slides the volume on every tick of the row, a tracker on every tick but the first "
              "(a step further each row)",
              "", volume};
    default:
      return {};
  }
}

// Collects kind-1 cells under one finding per message, in the order the
// messages first occur.
class cell_groups {
 public:
  // The message alone is the key. The kind and effect of a finding are those of its first cell, so
  // readings of different kinds must not share a message.
  void add(const cell_reading& reading, cell_place place, finding_kind kind = finding_kind::command) {
    // The size is read before the push below, so it is the index the new finding gets. For a
    // message already known, emplace changes nothing and gives back the older index.
    auto [at, fresh] = index_.emplace(reading.message, findings_.size());
    if (fresh) findings_.push_back({kind, reading.message, {}, {}, reading.effect});
    place.detail = reading.detail;
    findings_[at->second].cells.push_back(std::move(place));
  }
  // Moves the findings out but leaves the index as it was, so nothing may be added afterwards.
  std::vector<finding> take() { return std::move(findings_); }

 private:
  std::map<std::string, size_t> index_;
  std::vector<finding> findings_;
};

// The cell of channel c (from 0) in row r of pattern p.
const uint8_t* cell_at(const song_file& song, uint32_t p, uint32_t r, uint32_t c) {
  // Cells are 4 bytes, laid out channel by channel within a row and row by row within a pattern.
  // With 4 channels, row 2 channel 1 is (2 x 4 + 1) x 4 = 36 bytes into its pattern. Nothing is
  // checked here: p, r and c must lie within the song.
  return song.patterns.data() + size_t{p} * song.pattern_bytes() +
         (size_t{r} * song.num_channels + c) * 4;
}

// The rules a row is read by: in a vertical-blank song fix wrote tempos
// into, a row that sets a speed reads its F of 32 or more as tempos.
tracker_rules rules_of_row(const song_file& song, const tracker_rules& rules, uint32_t pattern, uint32_t row) {
  // Only songs with this mark need the scan of the row; for the others the song's rules hold in
  // every row.
  if (!rules.tempos_beside_speeds) return rules;
  // The whole row is scanned before any cell is read, because a speed in the last channel also
  // decides how an F in the first is taken. F00 does not count as setting a speed.
  bool sets_speed = false;
  for (uint32_t c = 0; c < song.num_channels; ++c) {
    const pattern_cell cell = decode_cell(cell_at(song, pattern, row, c));
    sets_speed = sets_speed || (cell.command == command_speed_tempo && cell.param != 0 &&
                                engine_f(cell.param) == f_effect::speed);
  }
  // Changed in a copy, so that the song's own rules still stand for the next row.
  tracker_rules here = rules;
  here.timing = row_timing(rules, sets_speed);
  return here;
}

// B then D in one row: where the engine goes, and where a tracker goes. (D
// then B both take to B's position at row 0.)
cell_reading read_jump_then_break(uint32_t b_param, uint32_t d_param, const tracker_rules& rules,
                                  uint32_t positions) {
  // The two targets have different bounds: the engine accepts positions up to the end of the order
  // table, a tracker only those within the song. Past its bound each goes to position 0 here.
  const uint32_t target = b_param < order_table_entries ? b_param : 0;
  const uint32_t tracker_target = b_param < positions ? b_param : 0;
  const uint32_t d_row = engine_break_row(d_param);
  const uint32_t tracker_row = tracker_break_row(d_param, rules.breaks);
  // The engine's D goes on one position from where B has already pointed. In a song of 20
  // positions with decimal breaks, B05 D10 leads the engine to order 6 row 16 and a tracker to
  // order 5 row 10. B13 is position 19, so its next is 20, which wraps to 0.
  uint32_t next = target + 1;
  if (next >= positions) next = 0;
  return {"B then D in one row: the engine goes to the order position after B's, at D's row; a "
          "tracker goes to B's position, at D's row",
          text_of("B%02X D%02X goes to order %u row %u here, to order %u row %u in a tracker", b_param,
                  d_param, next, d_row, tracker_target, tracker_row)};
}

// The caller makes sure that b_param is at or past the song's end. The detail gives position 0 for
// a B past the order table too, where the engine has no entry to play.
cell_reading read_jump_past_end(uint32_t b_param, const song_file& song) {
  return {"B past the song's end: the engine goes to that order position (beyond the song: the order table's "
          "entry there plays); a tracker goes to the restart position",
          text_of("B%02X goes to order %u here, to order %u in a tracker", b_param,
                  b_param < order_table_entries ? b_param : 0, restart_position(song))};
}

}  // namespace

// report_line cuts this name off the front of a finding's text by its length, so finding_text must
// begin with exactly this word. A value without a case gives an empty name.
const char* finding_kind_name(finding_kind kind) {
  switch (kind) {
    case finding_kind::command: return "command";
    case finding_kind::file: return "file";
    case finding_kind::sample_name: return "sample";
    case finding_kind::sound: return "sound";
    case finding_kind::length: return "length";
    case finding_kind::unplayed: return "unplayed";
    case finding_kind::first_tick: return "first tick";
  }
  return "";
}

// The word report_line puts in brackets after the kind.
const char* finding_effect_name(finding_effect effect) {
  switch (effect) {
    case finding_effect::form: return "form";
    case finding_effect::pitch: return "pitch";
    case finding_effect::volume: return "volume";
    case finding_effect::timbre: return "timbre";
    case finding_effect::none: return "none";
  }
  return "";
}

// Sample names, lengths, unplayed cells and first-tick slides are not strict. A new kind is not
// strict either until it is added here.
bool finding_is_strict(finding_kind kind) {
  return kind == finding_kind::command || kind == finding_kind::file || kind == finding_kind::sound;
}

// Goes through the order table rather than the patterns, so a pattern used at two positions is
// read at both, each time with the channels as they are there. Findings come in the order their
// messages first occur, with the unplayed cells, if there are some, as one last finding.
std::vector<finding> command_findings(const song_file& song, const song_walks& walks) {
  const uint32_t positions = std::min<uint32_t>(song.song_length, order_table_entries);
  // One walk is enough: a row only the engine gets to, after a B past the song's end for instance,
  // is still heard on the handheld.
  auto reached = [&](uint32_t o, uint32_t r) { return walks.tracker.reaches(o, r) || walks.handheld.reaches(o, r); };
  const tracker_rules rules = rules_of(walks);
  const bool jumps_for_engine = jump_then_break_as_engine(song);
  cell_groups groups;
  finding unplayed{finding_kind::unplayed, "", {}, {}, finding_effect::none};
  for (uint32_t o = 0; o < order_table_entries; ++o) {
    const uint32_t p = song.header[order_table_offset + o];
    for (uint32_t r = 0; r < pattern_rows; ++r) {
      const bool plays = reached(o, r);
      if (!plays && o >= positions) continue;  // not part of the song
      // Cells in rows that are never reached all go into one finding, each with its message as the
      // detail, so that they neither open findings of their own nor count among the played cells.
      auto add = [&](const cell_reading& reading, cell_place place) {
        if (plays) {
          groups.add(reading, std::move(place));
        } else {
          place.detail = reading.message;
          unplayed.cells.push_back(std::move(place));
        }
      };
      // The tracker's visits of the row: the channels as each finds them.
      const std::vector<uint32_t>& visits = walks.tracker.visits(o, r);
      // -1 until a B is met in this row. Channels are read from left to right, so a D finds it set
      // only if the B stands before it.
      int32_t b_channel = -1;
      uint32_t b_param = 0;
      uint32_t breaks = 0;
      const tracker_rules row_rules = rules_of_row(song, rules, p, r);
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const pattern_cell cell = decode_cell(cell_at(song, p, r, c));
        const cell_place place{o, p, r, c + 1, cell.command, cell.param, ""};
        if (cell.period != 0 && cell.sample == 0) {
          // Only where a tracker has a sample on the channel to play it with.
          const bool sounds = visits.empty() || std::any_of(visits.begin(), visits.end(), [&](uint32_t v) {
                                return walks.tracker.rows[v].channels[c].sample != 0;
                              });
          if (sounds) {
            add({"a note without a sample number: the engine ignores the note (no note starts, no "
                 "portamento target is set); a tracker plays it with the channel's sample",
                 "", finding_effect::timbre},
                place);
          }
        }
        // Read by the row's rules, since an F from 32 up can be a tempo in one row and a speed in
        // another of the same song.
        if (cell_reading reading = read_cell(cell, row_rules); !reading.message.empty()) add(reading, place);
        // A row can be played several times with different channel states. The first visit that
        // differs is reported and the loop ends, so that the cell is not listed once for each
        // pass. A row without visits gets no reading here.
        for (uint32_t v : visits) {
          const walked_row& visit = walks.tracker.rows[v];
          if (cell_reading reading = read_cell_in_context(song, cell, visit.channels[c], visit.speed);
              !reading.message.empty()) {
            add(reading, place);
            break;
          }
        }
        // Goes to the groups directly, as add would file it as a command finding. In an unplayed
        // row it is dropped, so the count of unplayed cells leaves these slides out.
        if (cell_reading reading = read_first_tick_slide(cell); !reading.message.empty() && plays)
          groups.add(reading, place, finding_kind::first_tick);
        // The last B before a D is the one the pair is read with.
        if (cell.command == command_position_jump) {
          b_channel = static_cast<int32_t>(c);
          b_param = cell.param;
          if (cell.param >= positions) add(read_jump_past_end(cell.param, song), place);
        } else if (cell.command == command_pattern_break) {
          // A song marked by fix as one whose B then D are written for the
          // engine: a tracker reading it takes them as the engine does.
          if (b_channel >= 0 && !jumps_for_engine)
            add(read_jump_then_break(b_param, cell.param, rules, song.song_length), place);
          // Reported at the second D only: a third in the same row adds nothing more.
          if (++breaks == 2) {
            add({"a second D in one row: the engine goes on one order position for each D; a tracker "
                 "goes on one",
                 ""},
                place);
          }
        }
      }
    }
  }
  // The unplayed finding is appended after the groups, and its message is written only now, when
  // the count is known.
  std::vector<finding> out = groups.take();
  if (!unplayed.cells.empty()) {
    unplayed.message = text_of("in rows the song never reaches: %zu cells", unplayed.cells.size());
    out.push_back(std::move(unplayed));
  }
  return out;
}

// Names the cell that makes engine and tracker part at this row. With place_differs false both go
// to the same place and only the row's length differs. The row is scanned once, then the causes
// are tried in turn and the first that fits is returned. An empty text means that nothing in the
// row explains it.
std::string parting_cause(const song_file& song, const tracker_rules& song_rules, uint32_t order, uint32_t row,
                          bool place_differs) {
  const uint32_t positions = std::min<uint32_t>(song.song_length, order_table_entries);
  // An order past the table is read as its last entry, which keeps the lookup within the table.
  const uint32_t pattern = song.header[order_table_offset + std::min(order, order_table_entries - 1)];
  const tracker_rules rules = rules_of_row(song, song_rules, pattern, row);
  // If a row holds several cells of one sort, the last one is kept.
  std::optional<pattern_cell> jump, last_break, loop, delay, stop, slow_speed;
  bool jump_then_break = false;
  uint32_t breaks = 0;
  uint32_t jump_param = 0;
  for (uint32_t c = 0; c < song.num_channels; ++c) {
    const pattern_cell cell = decode_cell(cell_at(song, pattern, row, c));
    const uint32_t sub = cell.param >> 4;
    if (cell.command == command_position_jump) {
      jump = cell;
      jump_param = cell.param;
    } else if (cell.command == command_pattern_break) {
      ++breaks;
      last_break = cell;
      // Only a B to the left of the D counts, as in command_findings.
      if (jump) jump_then_break = true;
    } else if (cell.command == command_extended && sub == extended_pattern_loop && (cell.param & 15u) != 0) {
      loop = cell;
    } else if (cell.command == command_extended && sub == extended_pattern_delay && (cell.param & 15u) != 0) {
      delay = cell;
    } else if (cell.command == command_speed_tempo && cell.param == 0) {
      stop = cell;
    } else if (cell.command == command_speed_tempo && engine_f(cell.param) == f_effect::tempo &&
               tracker_f(cell.param, rules.timing) == f_effect::speed) {
      // An F that is a tempo to the engine but a speed to a tracker, so the row takes a different
      // time in each.
      slow_speed = cell;
    }
  }
  // Takes the wording from read_cell under the row's rules, so that a cause reads the same as the
  // finding for that cell.
  auto words = [&](const pattern_cell& cell) { return read_cell(cell, rules).message; };
  // Comes first because F00 ends the song in a tracker and holds the engine on the row, whatever
  // else the row contains.
  if (stop) return words(*stop);
  // Jumps, breaks and loops change the place, so here only a delay or an F can be named. EE3 holds
  // the row 4 times as long in a tracker.
  if (!place_differs) {
    if (delay) return words(*delay) + text_of(": a tracker holds the row %u times as long", (delay->param & 15u) + 1);
    if (slow_speed) return words(*slow_speed);
    return "the row lasts otherwise here than in a tracker";
  }
  if (loop) return words(*loop) + ": a tracker plays the loop's rows again";
  // A delay by itself changes only the time. It moves the place only together with a B or a D, and
  // so has to be tried before they are tried alone.
  if (delay && (jump || last_break)) {
    return "EEx with a break or a jump in one row: a tracker skips the row it goes to and plays the one after "
           "it; the engine, which does nothing with EEx, plays it";
  }
  // jump_then_break is set only where a break was found, so last_break holds a cell here.
  if (jump_then_break) return read_jump_then_break(jump_param, last_break->param, rules, positions).message;
  if (breaks >= 2) return "a second D in one row: the engine goes on one order position for each D; a tracker goes on one";
  if (jump && jump_param >= positions) {
    return text_of("B past the song's end: the engine goes to order position %u, a tracker to the restart "
                   "position %u",
                   jump_param < order_table_entries ? jump_param : 0, restart_position(song));
  }
  if (last_break) {
    const std::string d = words(*last_break);
    // The reading is empty where both go to the same row, as for D05 read in decimal. The D may
    // still leave the song's last position, so the test below has its turn.
    if (!d.empty()) return d;
  }
  // The row goes on to the next order position, either by a D without a B or because it is the
  // pattern's last row.
  const bool last_row = !jump && (last_break || row + 1 == pattern_rows);
  // Past the last position the engine wraps to 0. With a restart position of 0 a tracker does the
  // same, and that is no cause.
  if (last_row && order + 1 >= positions && restart_position(song) != 0) {
    return text_of("the song's last position: a tracker goes on at the restart position %u, the engine at 0",
                   restart_position(song));
  }
  return "";
}

// What the file itself brings: its size, the bytes it lacks or has over, and samples whose stored
// data or announced loop differ from what plays. All are of the kind file, and those about one
// sample carry its number, counted from 1.
std::vector<finding> file_findings(std::span<const uint8_t> file, const song_file& song) {
  std::vector<finding> out;
  auto add = [&](std::string message, finding_effect effect, std::optional<uint32_t> sample = std::nullopt) {
    out.push_back({finding_kind::file, std::move(message), {}, sample, effect});
  };
  const stored_samples stored = find_stored_samples(file, song);

  if (file.size() > converter_file_limit) {
    add(text_of("the file is %s bytes, over the converters' limit of %s: %s will not convert it",
                grouped(file.size()).c_str(), grouped(converter_file_limit).c_str(),
                song.source == song_source::module_file ? "mod2pdb" : "pdb2mod"),
        finding_effect::none);
  }

  // What the file lacks and holds beyond its data; packed samples counted at
  // the size they take.
  uint64_t missing = song.missing_bytes;
  uint64_t extra = song.extra_bytes;
  if (stored.any_packed && song.source == song_source::module_file) {
    // Counted again from where the data would end at their packed size; at most one of the two is
    // above 0. With an end at 10000, a file of 9000 bytes lacks 1000 and one of 10300 has 300
    // over.
    missing = stored.end > file.size() ? stored.end - file.size() : 0;
    extra = file.size() > stored.end ? file.size() - stored.end : 0;
  } else if (stored.any_packed) {
    // A song database's record of a packed sample holds the packed bytes:
    // what it lacks is counted against those, not the unpacked length.
    for (uint32_t i = 0; i < sample_count; ++i) {
      const stored_sample& t = stored.samples[i];
      if (!t.packed) continue;
      // If a sample takes 516 bytes packed and 500 are present, 16 are lacking. With 500 counted
      // against its unpacked length, 484 come off the total. The min keeps the unsigned total from
      // going below 0.
      const uint64_t lacking = t.stored_bytes - t.present;
      const uint64_t counted = song.samples[i].missing_bytes;
      if (counted > lacking) missing -= std::min<uint64_t>(missing, counted - lacking);
    }
  }
  if (missing > 0) {
    // The samples' share of the missing bytes. What remains of the total beyond it is missing from
    // the patterns.
    uint64_t sample_missing = 0;
    std::string cut;
    std::string absent;
    for (uint32_t i = 0; i < sample_count; ++i) {
      const stored_sample& t = stored.samples[i];
      // Chooses the same measure as the total above: stored size less what is present for a module
      // or a packed sample, the song's own count for the rest.
      const uint32_t lacking = song.source == song_source::module_file || t.packed
                                   ? t.stored_bytes - t.present
                                   : song.samples[i].missing_bytes;
      if (lacking == 0) continue;
      sample_missing += lacking;
      // A sample lacking as much as it should take has no byte in the file, so it is listed as
      // missing altogether and not as cut short.
      std::string& list = lacking == t.stored_bytes ? absent : cut;
      list += (list.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    std::string message = text_of("the file is %s bytes shorter than its header announces:", grouped(missing).c_str());
    if (missing > sample_missing) {
      message += text_of(" %s bytes of patterns missing (their cells play as empty);",
                         grouped(missing - sample_missing).c_str());
    }
    if (!cut.empty()) message += " cut short: sample " + cut + ";";
    if (!absent.empty()) message += " missing altogether: sample " + absent + ";";
    // Takes off the last clause's semicolon. There is at least one clause: if the patterns do not
    // account for the missing bytes, some sample does and is in one of the two lists.
    message.pop_back();
    add(message, finding_effect::timbre);
  }

  // A 4-channel signature on an 8-channel song, as trackers tell one
  // (channel_reading.h).
  const bool eight_channels = song.source == song_source::module_file && !stored.any_packed &&
                              read_tracker_channels(file).eight_channel_mk;
  // Takes the place of the finding on extra bytes, which for such a song are pattern and sample
  // data rather than something left over. The first size in the text is the file without them.
  if (eight_channels) {
    add(text_of("an 8-channel song under the signature M.K. (4 channels), as one tracker writes them: the "
                "handheld plays it as 4 channels of wrong data (the patterns' first halves, and pattern bytes "
                "as samples), and mod2pdb keeps %s of its %s bytes; modhost fix mends it (signature 8CHN)",
                grouped(file.size() - extra).c_str(), grouped(file.size()).c_str()),
        finding_effect::form);
  } else if (extra > 0) {
    add(text_of("%s bytes beyond the data the header announces: they do not travel to the handheld",
                grouped(extra).c_str()),
        finding_effect::none);
  }

  for (uint32_t i = 0; i < sample_count; ++i) {
    const song_sample& s = song.samples[i];
    const stored_sample& t = stored.samples[i];
    if (t.packed) {
      add(text_of("%s is packed (ModPlug ADPCM): %s bytes in the file, %s unpacked; the handheld plays "
                  "the packed bytes as sound (noise); modhost fix unpacks it",
                  sample_text(song, i).c_str(), grouped(t.stored_bytes).c_str(), grouped(t.length).c_str()),
          finding_effect::timbre, i + 1);
      continue;  // its loop and length are the unpacked sample's
    }
    if (stored.any_packed) continue;  // read at the wrong offsets, its data say nothing
    // Missing bytes are reported above, so only the rest counts here. With 5000 announced, 4000
    // held and 1000 missing nothing is said; with only 500 missing, the sample is reported.
    if (s.announced_length > s.length + s.missing_bytes) {
      add(text_of("%s announces %u bytes: the engine plays the first %u", sample_text(song, i).c_str(),
                  s.announced_length, s.length),
          finding_effect::timbre, i + 1);
    }
    // An announced loop length of 2 or less means no loop. A sample without data is passed over as
    // well.
    if (s.announced_loop_len > 2 && s.length > 0) {
      const uint32_t loop_end = s.announced_loop_start + s.announced_loop_len;
      // Tested before the loop's end: a loop that starts past the sample also ends past it, but is
      // dropped and not cut.
      if (s.announced_loop_start >= s.length) {
        add(text_of("%s: its loop starts at byte %u, at or past the sample's end (%u bytes): the "
                    "sample does not loop",
                    sample_text(song, i).c_str(), s.announced_loop_start, s.length),
            finding_effect::timbre, i + 1);
      } else if (loop_end > s.length) {
        add(text_of("%s: its loop (bytes %u to %u) runs %u bytes past the sample's end (%u bytes): "
                    "it is cut to end there",
                    sample_text(song, i).c_str(), s.announced_loop_start, loop_end, loop_end - s.length,
                    s.length),
            finding_effect::timbre, i + 1);
      }
    }
  }
  return out;
}

// Reads the sample names the way the engine does: directive letters after an '@' at byte 0, and an
// echo level in byte 21. A sample gets at most one finding, with its parts joined in one message.
std::vector<finding> sample_name_findings(const song_file& song, bool echo_on) {
  struct directive {
    uint32_t bit;
    const char* words;
  };
  // The order of this table is the order in which the directives stand in the message.
  static const directive directives[] = {
      {directive_smooth, "A: jumps between successive values smoothed"},
      {directive_glide, "S: slides (1, 2, 3) glide the playback step frame by frame"},
      {directive_drive, "D: every value held within -64..64 (hard distortion)"},
      {directive_filter, "C: low-pass filter, cutoff 255 at each note, set by command 7"},
      {directive_wave, "R: wave-table resonance on the filter, speed set by command 7"},
      {directive_sweep, "W: the filter's cutoff swept up and down, speed set by command 6"},
  };
  std::vector<finding> out;
  for (uint32_t i = 0; i < sample_count; ++i) {
    const song_sample& s = song.samples[i];
    if (s.length == 0) continue;  // never heard: its name is only text
    const uint32_t flags = directive_flags(s.name.data());
    const int32_t echo = echo_level(s.name[21]);
    std::vector<std::string> parts;
    for (const directive& d : directives) {
      if ((flags & d.bit) == 0) continue;
      std::string words = d.words;
      // Wave and sweep both act on the filter, so without the filter directive they are listed but
      // marked as idle.
      if ((d.bit == directive_wave || d.bit == directive_sweep) && (flags & directive_filter) == 0)
        words += " (without C it does nothing)";
      parts.push_back(words);
    }
    if (s.name[0] == '@' && flags == 0) parts.push_back("a directive list without a directive letter");
    if (s.name[0] != '@') {
      // An '@' further on with directive letters after it: meant as a list.
      const auto* at = std::find(s.name.begin() + 1, s.name.begin() + 20, uint8_t{'@'});
      if (at != s.name.begin() + 20) {
        std::array<uint8_t, 22> moved{};
        // directive_flags reads a list from byte 0, so the '@' is brought there: one at byte 5
        // moves bytes 5 to 19 to places 0 to 14, and zeros follow. Only if letters then count as
        // directives is the '@' mentioned, so a plain '@' in a title stays quiet.
        std::copy(at, s.name.begin() + 20, moved.begin());
        if (directive_flags(moved.data()) != 0) {
          parts.push_back(text_of("the '@' at byte %d opens no directive list (only byte 0 does)",
                                 static_cast<int>(at - s.name.begin())));
        }
      }
    }
    if (echo > 0) {
      std::string words = text_of("echo level %d of 32", echo);
      if (s.name[21] == ' ') words += " (name byte 21 is a space, as in a name padded with spaces)";
      words += echo_on ? ": under the echo of this render the sample feeds it at that level"
                       : ": it feeds an echo at that level when one is on (--echo, or the handheld's echo "
                         "setting); without one it costs nothing";
      parts.push_back(words);
    }
    if (parts.empty()) continue;
    std::string message = sample_text(song, i) + ":";
    for (size_t k = 0; k < parts.size(); ++k) message += (k ? "; " : " ") + parts[k];
    // An effect on the timbre is claimed only for what works in this render: a directive, or an
    // echo level while the echo is on. Otherwise the finding is information and its effect is
    // none.
    const bool heard = flags != 0 || (echo > 0 && echo_on);
    out.push_back({finding_kind::sample_name, message, {}, i + 1, heard ? finding_effect::timbre : finding_effect::none});
  }
  return out;
}

// Empty if packed samples were played, as their noise says nothing about the song's level. Without
// a quiet measurement the render's own volume stands; with one, the volume is worked out from it.
std::optional<uint32_t> suggested_volume(const sound_report& sound) {
  if (sound.packed_samples) return std::nullopt;
  if (!sound.quiet) return sound.volume;
  return volume_without_clipping(*sound.quiet);
}

std::vector<finding> sound_findings(const sound_report& sound, const song_length& handheld) {
  std::vector<finding> out;
  const sound_level& level = sound.level;
  // The time is the first held frame divided by the sample rate: frame 66150 at 44100 is 1.5
  // seconds, written 0:01.500.
  if (level.clipped > 0) {
    std::string message = text_of(
        "%llu output values held at the limit (+-%d), the first at %s",
        static_cast<unsigned long long>(level.clipped), output_limit(),
        minutes_text(static_cast<double>(level.first_clipped_frame.value_or(0)) / sound.sample_rate)
            .c_str());
    if (const auto& at = sound.first_clipped_row) {
      message += text_of(" (order %u, pattern %u, row %u)", at->order, at->pattern, at->row);
    }
    // sound_findings follows suggested_volume here and gives no number where packed data were
    // played.
    if (sound.packed_samples) {
      message += "; the render played packed sample data, whose noise gives no volume advice";
    } else if (sound.quiet) {
      message += text_of("; --volume %u would hold none", volume_without_clipping(*sound.quiet));
    }
    out.push_back({finding_kind::sound, message, {}, {}, finding_effect::volume});
  }
  // Filed under sound, which finding_is_strict counts. length_finding may mention the cap too, but
  // its kind is not strict.
  if (handheld.capped) {
    out.push_back({finding_kind::sound,
                   text_of("the song does not end by itself: it is cut at the %s cap",
                           minutes_text(handheld.seconds).c_str()),
                   {},
                   {},
                   finding_effect::form});
  }
  return out;
}

// Text in brackets for length_finding to put after the tracker's time, empty when the song ends in
// the ordinary way. Where the walk names no cell, the cause is given without a place.
std::string tracker_end_text(const song_walk& walk) {
  switch (walk.end) {
    case walk_end::song_end:
      return "";
    case walk_end::capped:
      return "(the cap)";
    case walk_end::stopped:
      if (walk.end_cell) {
        const cell_position& at = *walk.end_cell;
        // end_cell counts channels from 0, unlike cell_place, which already holds them from 1, so
        // 1 is added here.
        return text_of("(F00 at order %u (pattern %u) row %u channel %u stops it)", at.order, at.pattern, at.row,
                       at.channel + 1);
      }
      return "(F00 stops it)";
    case walk_end::endless_loop:
      if (walk.end_cell) {
        const cell_position& at = *walk.end_cell;
        return text_of("(where a pattern loop starts over for good: the E6x at order %u (pattern %u) row %u "
                       "channel %u never lets the song go on)",
                       at.order, at.pattern, at.row, at.channel + 1);
      }
      return "(where a pattern loop starts over for good)";
  }
  return "";
}

std::optional<finding> length_finding(const song_length& handheld, const song_walks& walks) {
  const song_walk& tracker = walks.tracker;
  const bool endless = tracker.end == walk_end::endless_loop;
  // Lengths less than a tenth of a second apart count as equal: 120.05 against 120.00 gives no
  // finding. An endless loop is reported however close the two are, since the tracker's length
  // then covers only the time up to the first repeat.
  if (!endless && std::fabs(handheld.seconds - tracker.seconds) < 0.1) return std::nullopt;
  const std::string end = tracker_end_text(tracker);
  std::string message = text_of("the handheld plays %s%s, a tracker %s%s", minutes_text(handheld.seconds).c_str(),
                                handheld.capped ? " (the cap)" : "", minutes_text(tracker.seconds).c_str(),
                                end.empty() ? "" : (" " + end).c_str());
  if (endless) message += ": the loop plays for ever in a tracker; the length is up to its first repeat";
  return finding{finding_kind::length, message, {}, {}, finding_effect::form};
}

// sound may be null when nothing was rendered: the sound findings, the cap among them, are then
// left out, and the sample names are read as with no echo.
std::vector<finding> song_findings(std::span<const uint8_t> file, const song_walks& walks,
                                   const song_length& handheld, const sound_report* sound) {
  const song_file& song = *walks.song;
  // The cells as the tracker reads them: an 8-channel "M.K." song's eight.
  std::vector<finding> commands = command_findings(walks.tracker_reading(), walks);
  std::vector<finding> out;
  std::vector<finding> unplayed;
  // Unplayed cells are held back here and added after everything else.
  for (finding& f : commands) (f.kind == finding_kind::unplayed ? unplayed : out).push_back(std::move(f));
  const bool echo_on = sound != nullptr && sound->echo_ticks > 0;
  for (std::vector<finding> part : {file_findings(file, song), sample_name_findings(song, echo_on)})
    out.insert(out.end(), part.begin(), part.end());
  if (sound != nullptr) {
    std::vector<finding> part = sound_findings(*sound, handheld);
    out.insert(out.end(), part.begin(), part.end());
  }
  if (auto f = length_finding(handheld, walks)) out.push_back(*f);
  out.insert(out.end(), unplayed.begin(), unplayed.end());
  // The sort follows the declared order of finding_effect, so reordering that enum reorders the
  // report. Being stable, it keeps the order of gathering within one effect, which leaves unplayed
  // cells behind the other findings of theirs.
  std::stable_sort(out.begin(), out.end(), [](const finding& a, const finding& b) { return a.effect < b.effect; });
  return out;
}

// The seconds are padded to two digits before the point: 83.5 is 1:23.500 and 5.25 is 0:05.250.
std::string minutes_text(double seconds) {
  const auto minutes = static_cast<int>(seconds / 60);
  return text_of("%d:%06.3f", minutes, seconds - minutes * 60.0);
}

// Prints the channel as it stands, already counted from 1 by command_findings.
std::string place_text(const cell_place& place) {
  return text_of("order %u (pattern %u) row %u channel %u", place.order, place.pattern, place.row,
                place.channel);
}

std::string finding_message(const finding& f) {
  // The details of unplayed cells are whole messages of different sorts, so quoting the first
  // would mislead about the rest.
  if (f.kind == finding_kind::unplayed || f.cells.empty() || f.cells.front().detail.empty()) return f.message;
  // Only the first cell's detail is quoted, and with more than one cell the text says so.
  return f.message + (f.cells.size() > 1 ? " (the first: " : " (") + f.cells.front().detail + ")";
}

// The kind, then the place, then the message. Findings without cells, such as those on the file or
// the sound, go straight from the kind to the message.
std::string finding_text(const finding& f) {
  std::string where;
  if (f.kind == finding_kind::unplayed) {
    // One line for all of them; --verbose lists the cells.
  } else if (f.cells.size() == 1) {
    where = place_text(f.cells.front()) + ": ";
  } else if (f.cells.size() > 1) {
    where = text_of("%zu cells, the first at ", f.cells.size()) + place_text(f.cells.front()) + ": ";
  }
  return std::string(finding_kind_name(f.kind)) + ": " + where + finding_message(f);
}

std::string report_line(const finding& f) {
  const std::string line = finding_text(f);
  const std::string kind = finding_kind_name(f.kind);
  // Puts the effect between the kind and the rest: "length: ..." becomes "length (form): ...".
  // Cutting by length holds only while finding_text begins with the kind's name.
  return kind + " (" + finding_effect_name(f.effect) + ")" + line.substr(kind.size());
}

// Says which row plays at a frame, or nothing if the host has no position for it. The engine gives
// only order and row; the pattern is looked up in the song's header.
std::optional<played_row> played_row_at(modhost::engine_host& host, const song_file& song, uint64_t frame) {
  const std::optional<modhost::song_position> at = modhost::position_at(host, frame);
  if (!at) return std::nullopt;
  // An order position past the table is taken as 0, so that the header is not read beyond its
  // order table.
  const uint32_t order = at->order_pos < module_file::order_table_size ? at->order_pos : 0;
  return played_row{order, song.header[module_file::order_table_offset + order], at->row};
}
