// The fix of a song: the file as a whole here (a song database in and out,
// the signature, the samples), its form and its cells in fix_form.cpp and
// fix_cells.cpp. The bytes are read once for the file; then each pass reads
// the song once, walks it both ways and mends from those walks, and the
// passes go on over the mended song until one changes nothing, so that a
// second fix of a fixed song changes nothing either.

#include "song_fix.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "channel_reading.h"
#include "conversion/song_conversion.h"
#include "fix_pass.h"
#include "format/file_limit.h"
#include "song_data.h"

namespace {

using namespace fix_detail;

// Passes over a song before the fix gives up settling it: each pass mends
// what the one before made reachable; real songs settle in two.
constexpr int most_passes = 6;

// The 4-channel signature on an 8-channel song, as trackers tell one.
bool eight_channels_signed_mk(std::span<const uint8_t> module) { return read_tracker_channels(module).eight_channel_mk; }

// What is done to the file as a whole before its song is mended: the
// 8-channel file signed so, packed samples unpacked. The song as read from
// the bytes it leaves.
std::optional<song_file> mend_file(std::vector<uint8_t>& module, song_file song, song_source source,
                                   signature_rule rule, entry_groups& mended, entry_groups& left) {
  const std::vector<uint8_t> before = module;
  if (eight_channels_signed_mk(module)) {
    std::memcpy(module.data() + mod::signature_offset, "8CHN", 4);
    mended.add_file(finding_kind::file,
                    "the signature M.K. said 4 channels, but the file's size fits 8 channels exactly: signed 8CHN, "
                    "so that the handheld and mod2pdb read its 8 channels",
                    finding_effect::form);
    parse_result again = parse_song(module, rule);
    if (!again.song) return std::nullopt;
    song = std::move(*again.song);
  }
  unpack_samples(module, song, source, mended, left);
  if (module == before || module.size() == before.size()) return song;
  parse_result again = parse_song(module, rule);
  if (!again.song) return std::nullopt;
  return std::move(again.song);
}

// The same departure told twice (by two passes, or by a pass and the check
// of the fixed song) is told once.
void add_unique(std::vector<finding>& to, finding f) {
  for (finding& have : to) {
    if (have.kind != f.kind || have.message != f.message || have.sample != f.sample) continue;
    for (cell_place& c : f.cells) {
      const bool known = std::any_of(have.cells.begin(), have.cells.end(), [&](const cell_place& h) {
        return std::tie(h.order, h.pattern, h.row, h.channel) == std::tie(c.order, c.pattern, c.row, c.channel);
      });
      if (!known) have.cells.push_back(std::move(c));
    }
    return;
  }
  if (!f.cells.empty() || to.end() == std::find_if(to.begin(), to.end(), [&](const finding& h) {
        return h.message == f.message && h.cells.empty();
      }))
    to.push_back(std::move(f));
}

// The effect of a fix's entry of cells: the check's, of its finding at the
// first of the cells it has one at (of several there, the one whose words
// the entry's begin with most nearly: "5xy with a note" is 5xy's, not the
// note's); else the song's form, which the entries of cells the check
// finds nothing at (speeds set back, mends left out) are about. Entries of
// the file keep the effect they were given.
void give_effects(const std::vector<finding>& check, std::vector<finding>& entries) {
  std::map<std::array<uint32_t, 3>, std::vector<const finding*>> at;  // pattern, row, channel
  for (const finding& f : check)
    for (const cell_place& c : f.cells) {
      std::vector<const finding*>& here = at[{c.pattern, c.row, c.channel}];
      if (here.empty() || here.back() != &f) here.push_back(&f);
    }
  auto shared_start = [](const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
  };
  for (finding& e : entries) {
    if (e.cells.empty()) continue;
    e.effect = finding_effect::form;
    for (const cell_place& c : e.cells) {
      auto found = at.find({c.pattern, c.row, c.channel});
      if (found == at.end()) continue;
      const finding* best = found->second.front();
      for (const finding* f : found->second)
        if (shared_start(f->message, e.message) > shared_start(best->message, e.message)) best = f;
      e.effect = best->effect;
      break;
    }
  }
}

}  // namespace

bool written_for_handheld(const song_file& song) {
  for (const song_sample& s : song.samples) {
    if (s.length > 0 && directive_flags(s.name.data()) != 0) return true;
  }
  return false;
}

std::string in_step_change_text(const fix_result& fix) {
  return "in step with the tracker: " + minutes_text(fix.in_step_before) + " before, " +
         minutes_text(fix.in_step_after) + " after, of " + minutes_text(fix.tracker_seconds);
}

namespace {

// One fix of the bytes: rounds of passes and the guard. A fix of its result
// may find more (a row whose mend the guard took back for another's sake):
// fix_song fixes again until nothing changes.
fix_result fix_once(std::span<const uint8_t> bytes, const fix_settings& settings, tracker_timing& read_with,
                    bool unroll = false) {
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
  entry_groups file_left;
  std::optional<song_file> song = mend_file(module, std::move(*parsed.song), result.source, settings.rule, mended, file_left);
  if (!song) {
    result.error = "the fixed module is not a song";
    return result;
  }

  result.timing = guess_timing(*song, settings.cap_seconds);
  if (settings.timing && *settings.timing != result.timing.timing) {
    result.timing.timing = *settings.timing;
    result.timing.reason = "asked for";
  }
  // A vertical-blank song keeps its timing once its speeds are written as
  // speeds and tempos: its mark tells the tempos fix wrote from its own F.
  tracker_timing timing = result.timing.timing;
  if (unroll) {
    // The song's E6x loops as order positions, or no such fix at all.
    std::optional<std::vector<uint8_t>> unrolled =
        unroll_loops(module, *song, walk_tracker(*song, timing, settings.cap_seconds), timing, settings.cap_seconds,
                     settings.rule, mended);
    if (unrolled && result.source == song_source::song_database) {
      // The song database that carries it must stay within the limit too.
      conversion::database_output out;
      if (conversion::module_to_database(*unrolled, database_name, conversion::long_names::cut, out) !=
              conversion::failure::none ||
          out.size > converter_file_limit)
        unrolled.reset();
    }
    parse_result again = unrolled ? parse_song(*unrolled, settings.rule) : parse_result{};
    if (!again.song) {
      result.error = "no loop to unroll";
      return result;
    }
    module = std::move(*unrolled);
    song = std::move(again.song);
  }

  std::vector<finding> all_left;
  for (const finding& e : file_left.entries()) all_left.push_back(e);
  // The song before its mends, and how long it plays in step with its tracker.
  const std::vector<uint8_t> before_mends = module;
  const song_file song_before = *song;
  const song_walk tracker_before = walk_tracker(song_before, timing, settings.cap_seconds);
  result.tracker_seconds = tracker_before.seconds;
  const song_walk handheld_before = walk_handheld(song_before, settings.cap_seconds);
  result.in_step_before = in_step_seconds(handheld_before, song_before, tracker_before, timing);
  const tracker_timing timing_before = timing;
  song_walk tracker, handheld;
  std::vector<std::vector<size_t>> form_units;
  std::vector<finding> mends;
  std::set<size_t> taken_back;  // rows whose form mends the guard took back: left as they are
  for (int round = 0; round < most_passes; ++round) {
    for (int pass_number = 0;; ++pass_number) {
      tracker = walk_tracker(*song, timing, settings.cap_seconds);
      handheld = walk_handheld(*song, settings.cap_seconds);
      if (pass_number == most_passes) break;
      entry_groups left;
      fix_pass pass(module, *song, tracker, handheld, timing, mended, left, form_units);
      pass.form_kept = &taken_back;
      mend_form(pass);
      mend_cells(pass);
      write_marks(pass);
      for (finding& e : left.take()) add_unique(all_left, std::move(e));
      if (module == pass.original) break;
      parse_result again = parse_song(module, settings.rule);
      if (!again.song) {
        result.error = "the fixed module is not a song";
        return result;
      }
      song = std::move(again.song);
    }
    for (finding& f : mended.take()) add_unique(mends, std::move(f));
    if (module == before_mends) break;
    // The mends of the form that shorten the time in step are taken back,
    // and the song mended again from what it then plays.
    const std::vector<uint8_t> guarded = module;
    guard_form(module, before_mends, song_before, tracker_before, timing_before, result.in_step_before,
               settings.cap_seconds,
               settings.rule, form_units, taken_back, mends, all_left);
    if (module == guarded) break;
    parse_result again = parse_song(module, settings.rule);
    if (!again.song) {
      result.error = "the fixed module is not a song";
      return result;
    }
    song = std::move(again.song);
    tracker = walk_tracker(*song, timing, settings.cap_seconds);
    handheld = walk_handheld(*song, settings.cap_seconds);
  }
  result.in_step_after = in_step_seconds(handheld, *song, tracker_before, timing_before);
  {
    entry_groups loops_left;
    say_loops_left(*song, tracker, loops_left);
    for (finding& e : loops_left.take()) add_unique(all_left, std::move(e));
  }
  // The fixed song carries the timing it was read with where its own guess
  // would take the other, so that its check and a second fix read it alike.
  if (module != unmended && guess_timing(*song, settings.cap_seconds).timing != timing) {
    if (mark_timing(module, *song, timing, mended)) {
      for (finding& f : mended.take()) mends.push_back(std::move(f));
      parse_result again = parse_song(module, settings.rule);
      if (again.song) song = std::move(again.song);
    } else {
      all_left.push_back({finding_kind::file,
                          std::string("the song is read with ") +
                              (timing == tracker_timing::vblank ? "vertical-blank" : "timer") + " timing, which its own guess would not take, and no empty sample slot is left to "
                              "mark it: check and a second fix read it otherwise",
                          {},
                          std::nullopt});
    }
  }

  // Each mend and departure of a cell with the effect of the check's
  // finding there in the song before its mends.
  {
    song_walks before_walks;
    before_walks.timing.timing = timing_before;
    before_walks.tracker = tracker_before;
    before_walks.handheld = handheld_before;
    const std::vector<finding> found_before = command_findings(song_before, before_walks);
    give_effects(found_before, mends);
    give_effects(found_before, all_left);
  }

  // What stays: the check's findings of the fixed song, where fix has not
  // said why already.
  {
    std::set<std::array<uint32_t, 3>> explained;  // pattern, row, channel
    for (const finding& e : all_left)
      for (const cell_place& c : e.cells) explained.insert({c.pattern, c.row, c.channel});
    song_walks fixed_walks;
    fixed_walks.timing.timing = timing;
    fixed_walks.tracker = std::move(tracker);
    fixed_walks.handheld = std::move(handheld);
    std::vector<finding> found;
    for (std::vector<finding> part : {command_findings(*song, fixed_walks), file_findings(module, *song)}) {
      for (finding& e : part) {
        if (!e.cells.empty()) {
          std::erase_if(e.cells, [&](const cell_place& c) { return explained.count({c.pattern, c.row, c.channel}) != 0; });
          if (e.cells.empty()) continue;
        }
        found.push_back(std::move(e));
      }
    }
    found.insert(found.end(), std::make_move_iterator(all_left.begin()), std::make_move_iterator(all_left.end()));
    all_left = std::move(found);
  }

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
  read_with = timing;
  result.mended = std::move(mends);
  result.left = std::move(all_left);
  return result;
}

// The first fix's result fixed again under the timing its last pass read it
// with (what its mark says, where its own guess would take the other),
// until nothing changes.
fix_result settle(fix_result result, std::span<const uint8_t> bytes, const fix_settings& settings,
                  tracker_timing read_with) {
  if (!result.error.empty() || !result.changed) return result;
  fix_settings again_settings = settings;
  for (int time = 1; time < most_passes; ++time) {
    again_settings.timing = read_with;
    fix_result again = fix_once(result.bytes, again_settings, read_with);
    if (!again.error.empty() || again.bytes == result.bytes) break;
    for (finding& f : again.mended) add_unique(result.mended, std::move(f));
    std::vector<finding> left = std::move(again.left);
    for (finding& f : result.left) add_unique(left, std::move(f));
    result.left = std::move(left);
    result.bytes = std::move(again.bytes);
    result.in_step_after = again.in_step_after;
  }
  result.changed = !std::equal(result.bytes.begin(), result.bytes.end(), bytes.begin(), bytes.end());
  return result;
}

}  // namespace

fix_result fix_song(std::span<const uint8_t> bytes, const fix_settings& settings) {
  tracker_timing read_with = tracker_timing::cia;
  fix_result first = fix_once(bytes, settings, read_with);
  fix_result result = settle(std::move(first), bytes, settings, read_with);
  if (!result.error.empty()) return result;
  const double in_step_before = result.in_step_before;
  // With the song's E6x loops unrolled into order positions, where that
  // plays in step for longer: from the song as given, then from the fixed
  // song (whose mends may let a loop unroll that could not before).
  for (int time = 0; time < most_passes; ++time) {
    const std::vector<uint8_t> from = time == 0 ? std::vector<uint8_t>(bytes.begin(), bytes.end()) : result.bytes;
    fix_settings from_settings = settings;
    if (time > 0) from_settings.timing = read_with;
    tracker_timing unrolled_read_with = tracker_timing::cia;
    fix_result unrolled = fix_once(from, from_settings, unrolled_read_with, true);
    if (unrolled.error.empty()) unrolled = settle(std::move(unrolled), from, from_settings, unrolled_read_with);
    if (!unrolled.error.empty() || unrolled.in_step_after <= result.in_step_after + 1e-9) {
      if (time == 0) continue;
      break;
    }
    if (time > 0) {
      std::vector<finding> mends = std::move(result.mended);
      for (finding& f : unrolled.mended) add_unique(mends, std::move(f));
      unrolled.mended = std::move(mends);
    }
    result = std::move(unrolled);
    read_with = unrolled_read_with;
  }
  result.in_step_before = in_step_before;
  result.changed = !std::equal(result.bytes.begin(), result.bytes.end(), bytes.begin(), bytes.end());
  return result;
}
