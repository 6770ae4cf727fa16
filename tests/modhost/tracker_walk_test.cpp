// The tracker's walk against libopenmpt: each rule of the reading in a song
// made for it, with the length the rule gives, and that length compared with
// openmpt123's (skipped without openmpt123); the rows every rule's song, each
// construct that steers time and every shared module play, compared row for
// row with libopenmpt's timeline (skipped without libopenmpt). F00, which
// libopenmpt ignores and ProTracker stops at, is compared up to the stop.
// Also the vertical-blank guess, the 8-channel "M.K." reading and the
// handheld's walk against the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "song_check.h"
#include "song_layout.h"
#include "openmpt_timeline.h"
#include "song_walk.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// openmpt123 on PATH, or "".
std::string openmpt123() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / "openmpt123";
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// The first subsong's duration, in seconds, as `openmpt123 --info` gives it.
std::optional<double> openmpt_seconds(const std::string& program, const std::vector<uint8_t>& song,
                                      const temp_folder& dir) {
  write_file(dir.file("song.mod"), song);
  const run_result r = run_program(program, {"--info", "--subsong", "0", "song.mod"}, dir.path().string());
  // Duration...: 01:48.319, or with hours 1:02:03.456
  const std::string text = r.out + r.err;
  const size_t at = text.find("Duration...: ");
  if (at == std::string::npos) return std::nullopt;
  std::string value = text.substr(at + 13, text.find('\n', at) - at - 13);
  double seconds = 0;
  std::stringstream parts(value);
  for (std::string part; std::getline(parts, part, ':');) seconds = seconds * 60 + std::stod(part);
  return seconds;
}

// One cell without a note.
struct command_cell {
  int pattern, row, channel, command, param;
};

// Three positions of patterns 0, 1 and 2 at speeds 6, 3 and 2 (channel 4, row
// 0), so that a length tells which rows played: 64 rows at 0.12, 0.06 and
// 0.04 s, 14.08 s in all. A glissando cell (E31, which steers no time) marks
// the song as one NoiseTracker could not have written.
module_builder three_speeds(const std::vector<command_cell>& cells, bool protracker = true) {
  module_builder m(4, 3);
  m.orders({0, 1, 2});
  m.sample(1, square("tone", 1000, 64, 0, 1000));
  m.cell(0, 0, 3, 0, 0, 15, 6);
  m.cell(1, 0, 3, 0, 0, 15, 3);
  m.cell(2, 0, 3, 0, 0, 15, 2);
  if (protracker) m.cell(2, 63, 2, 0, 0, 14, 0x31);
  for (const command_cell& c : cells) m.cell(c.pattern, c.row, c.channel, 0, 0, c.command, c.param);
  return m;
}

// One position of pattern 0 at speed 6: 7.68 s.
module_builder one_pattern(const std::vector<command_cell>& cells) {
  module_builder m(4, 1);
  m.orders({0});
  m.sample(1, square("tone", 1000, 64, 0, 1000));
  m.cell(0, 63, 2, 0, 0, 14, 0x31);
  for (const command_cell& c : cells) m.cell(c.pattern, c.row, c.channel, 0, 0, c.command, c.param);
  return m;
}

struct walk_case {
  const char* what;
  std::vector<uint8_t> song;
  double seconds;
  walk_end end = walk_end::song_end;
  std::vector<uint8_t> oracle_song = {};  // what openmpt123 reads instead, when it reads this one otherwise
};

std::vector<walk_case> walk_cases() {
  std::vector<walk_case> cases;
  auto add = [&](const char* what, module_builder m, double seconds, walk_end end = walk_end::song_end) {
    cases.push_back({what, m.bytes(), seconds, end});
  };
  add("three positions", three_speeds({}), 14.08);
  add("F20 is a tempo", one_pattern({{0, 0, 0, 15, 0x20}}), 64 * 6 * 2.5 / 32);
  add("F1F is a speed", one_pattern({{0, 0, 0, 15, 0x1F}}), 64 * 31 * 0.02);
  add("F05 and F50 in one row: speed and tempo", three_speeds({{0, 1, 0, 15, 5}, {0, 1, 1, 15, 0x50}}),
      0.12 + 63 * 5 * 2.5 / 80 + 64 * 3 * 2.5 / 80 + 64 * 2 * 2.5 / 80);
  add("several EEx on a row: the last counts", one_pattern({{0, 5, 0, 14, 0xE2}, {0, 5, 1, 14, 0xE4}}),
      7.68 + 4 * 0.12);
  add("several EEx on a row: the last counts, smaller", one_pattern({{0, 5, 0, 14, 0xE4}, {0, 5, 1, 14, 0xE2}}),
      7.68 + 2 * 0.12);
  add("several EEx on a row: the last counts, EE0 too", one_pattern({{0, 5, 0, 14, 0xE2}, {0, 5, 1, 14, 0xE0}}),
      7.68);
  // With EEx the target row is skipped: row 11 (speed 6 on), not row 10.
  add("EEx with D: the break's target row is skipped", three_speeds({{0, 20, 0, 14, 0xE2}, {0, 20, 1, 13, 0x10}}),
      23 * 0.12 + 53 * 0.12 + 2.56);
  add("D with EEx, the other channel order", three_speeds({{0, 20, 1, 14, 0xE2}, {0, 20, 0, 13, 0x10}}),
      23 * 0.12 + 53 * 0.12 + 2.56);
  add("EEx with D00: row 1, the speed of row 0 never set", three_speeds({{0, 20, 1, 14, 0xE2}, {0, 20, 0, 13, 0}}),
      23 * 0.12 + 63 * 0.12 + 2.56);
  add("EEx with B: the jump's target row is skipped", three_speeds({{0, 20, 0, 14, 0xE2}, {0, 20, 1, 11, 2}}),
      23 * 0.12 + 63 * 0.12);
  add("EEx with B and D", three_speeds({{0, 20, 0, 14, 0xE2}, {0, 20, 1, 11, 2}, {0, 20, 2, 13, 5}}),
      23 * 0.12 + 58 * 0.12);
  add("D is decimal: D10 is row 10", three_speeds({{0, 20, 0, 13, 0x10}}), 21 * 0.12 + 54 * 0.12 + 2.56);
  add("D1A is row 20", three_speeds({{0, 20, 0, 13, 0x1A}}), 21 * 0.12 + 44 * 0.12 + 2.56);
  add("D past row 63 is row 0", three_speeds({{0, 20, 0, 13, 0x70}}), 21 * 0.12 + 64 * 0.06 + 2.56);
  add("two D in a row: the last counts", three_speeds({{0, 20, 0, 13, 0x10}, {0, 20, 1, 13, 0x20}}),
      21 * 0.12 + 44 * 0.12 + 2.56);
  add("B then D: B's position at D's row", three_speeds({{0, 20, 0, 11, 2}, {0, 20, 1, 13, 5}}),
      21 * 0.12 + 59 * 0.12);
  add("D then B: B's position at row 0", three_speeds({{0, 20, 0, 13, 5}, {0, 20, 1, 11, 2}}),
      21 * 0.12 + 2.56);
  add("two B in a row: the last counts", three_speeds({{0, 20, 0, 11, 2}, {0, 20, 1, 11, 1}}),
      21 * 0.12 + 64 * 0.06 + 2.56);
  add("B past the song's end: the restart position, played", three_speeds({{0, 20, 0, 11, 5}}), 21 * 0.12);
  add("NoiseTracker's song: D goes to row 0", three_speeds({{0, 20, 0, 13, 0x10}}, false),
      21 * 0.12 + 64 * 0.06 + 2.56);
  add("E60 and E62: four rows three times", three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}}),
      14.08 + 8 * 0.12);
  add("E62 without E60: from row 0", three_speeds({{0, 7, 0, 14, 0x62}}), 14.08 + 16 * 0.12);
  add("E6x with D in the row: the loop first, then the break",
      three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}, {0, 7, 1, 13, 0x10}}), 16 * 0.12 + 54 * 0.12 + 2.56);
  add("D with E6x, the other channel order",
      three_speeds({{0, 4, 1, 14, 0x60}, {0, 7, 1, 14, 0x62}, {0, 7, 0, 13, 0x10}}), 16 * 0.12 + 54 * 0.12 + 2.56);
  add("E6x with B in the row: the loop first, then the jump",
      three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}, {0, 7, 1, 11, 2}}), 16 * 0.12 + 2.56);
  add("E6x with EEx: the loop's start row skipped",
      three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}, {0, 7, 1, 14, 0xE2}}), 14.08 + 12 * 0.12);
  add("E6x in two channels, loops within loops",
      three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}, {0, 2, 1, 14, 0x60}, {0, 9, 1, 14, 0x61}}),
      14.08 + 24 * 0.12);
  add("E6x in two channels on one row: until both end together",
      three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}, {0, 4, 1, 14, 0x60}, {0, 7, 1, 14, 0x63}}),
      14.08 + 44 * 0.12);
  add("a loop's start kept over the pattern's end", three_speeds({{0, 60, 0, 14, 0x60}, {1, 2, 0, 14, 0x61}}),
      7.68 + 0.18 + 0.24 + 2.56 + 7.68 + 3.84 + 2.56);
  add("a pattern loop that never ends", three_speeds({{0, 1, 0, 14, 0x62}, {0, 7, 0, 14, 0x61}}), 12 * 0.12,
      walk_end::endless_loop);
  {
    walk_case c{"F00 stops the song", one_pattern({{0, 10, 2, 15, 0}}).bytes(), 10 * 0.12, walk_end::stopped};
    c.oracle_song = one_pattern({{0, 9, 2, 11, 0}}).bytes();
    cases.push_back(c);
  }
  return cases;
}

// The walk's rows as runs of one position, as the oracle records them, each
// with the length of a tick as it begins.
struct walk_run {
  test_support::oracle_row row;
  double tick_seconds;
};
std::vector<walk_run> runs_of(const song_walk& walk) {
  std::vector<walk_run> runs;
  double tick = 0.02;
  for (const walked_row& r : walk.rows) {
    const bool same = !runs.empty() && runs.back().row.order == r.order && runs.back().row.row == r.row;
    if (!same) runs.push_back({{r.order, r.pattern, r.row, r.start_seconds}, std::max(tick, 2.5 / r.tempo)});
    tick = 2.5 / r.tempo;
  }
  return runs;
}

// The first row where the walk and libopenmpt part, in words; "" when they
// play the same rows, each starting within a tick (or 0.3 % of the time into
// the song, libopenmpt's rounding of ticks to whole frames), give or take
// the oracle's millisecond.
std::string first_parting(const song_walk& walk, const test_support::oracle_timeline& theirs) {
  const std::vector<walk_run> ours = runs_of(walk);
  std::ostringstream why;
  for (size_t i = 0; i < std::max(ours.size(), theirs.rows.size()); ++i) {
    // libopenmpt's rounding may show the row after the end just before it.
    if (i == ours.size() && i + 1 == theirs.rows.size() &&
        theirs.rows[i].start_seconds > walk.seconds - ours.back().tick_seconds - 0.003 * walk.seconds)
      break;
    if (i >= ours.size() || i >= theirs.rows.size()) {
      why << "run " << i << ": " << (i >= ours.size() ? "the walk" : "libopenmpt") << " has ended ("
          << ours.size() << " runs against " << theirs.rows.size() << ")";
      return why.str();
    }
    const test_support::oracle_row& a = ours[i].row;
    const test_support::oracle_row& b = theirs.rows[i];
    const double tolerance = std::max(ours[i].tick_seconds, 0.003 * a.start_seconds) + 0.0011;
    if (a.order != b.order || a.pattern != b.pattern || a.row != b.row ||
        std::fabs(a.start_seconds - b.start_seconds) > tolerance) {
      why << "run " << i << ": order " << a.order << " row " << a.row << " at " << a.start_seconds
          << " s here, order " << b.order << " row " << b.row << " at " << b.start_seconds << " s in libopenmpt";
      return why.str();
    }
  }
  return "";
}

TEST(TrackerWalk, EachRuleAsOpenmptReadsIt) {
  const std::string oracle = openmpt123();
  temp_folder dir;
  for (const walk_case& c : walk_cases()) {
    SCOPED_TRACE(c.what);
    const parse_result parsed = parse_song(c.song);
    ASSERT_TRUE(parsed.song) << parsed.error;
    const song_walk walk = walk_tracker(*parsed.song, tracker_timing::cia, 1800);
    EXPECT_EQ(walk.end, c.end);
    EXPECT_NEAR(walk.seconds, c.seconds, 1e-6);
    if (oracle.empty()) continue;
    const std::optional<double> theirs =
        openmpt_seconds(oracle, c.oracle_song.empty() ? c.song : c.oracle_song, dir);
    ASSERT_TRUE(theirs);
    EXPECT_NEAR(walk.seconds, *theirs, 0.0205) << "openmpt123: " << *theirs;  // within a tick
  }
  if (oracle.empty()) GTEST_SKIP() << "no openmpt123: the lengths were checked, not compared with it";
}

// A song of `positions` positions of pattern 0 whose rows 0 and 1 set the
// speed and the tempo given (row 0 both when together).
std::vector<uint8_t> timing_song(uint32_t positions, uint32_t speed, uint32_t tempo, bool together = false,
                                 const char* signature = "M.K.") {
  module_builder m = one_pattern({{0, 0, 0, 15, static_cast<int>(speed)},
                                  {0, together ? 0 : 1, 1, 15, static_cast<int>(tempo)}});
  m.orders(std::vector<uint8_t>(positions, 0));
  m.signature(signature);
  return m.bytes();
}

// The song with a sample of 70,000 bytes in slot 2.
std::vector<uint8_t> big_sample(std::vector<uint8_t> song) {
  song[20 + 30 + 22] = 70000 / 2 >> 8;
  song[20 + 30 + 23] = 70000 / 2 & 255;
  song.resize(song.size() + 70000, 0);
  return song;
}

// The guess as openmpt123 makes it, and the length under the reading taken.
TEST(TrackerWalk, GuessesVerticalBlankTimingAsOpenmptDoes) {
  struct guess_case {
    const char* what;
    std::vector<uint8_t> song;
    tracker_timing timing;
    double seconds;
  };
  // Speed 31 and tempo 32: 2.42 s a row with tempos, 0.64 s with speeds.
  const double tempo_rows = 0.62 + 63 * 31 * 2.5 / 32 + 3 * 64 * 31 * 2.5 / 32;
  const guess_case cases[] = {
      {"over ten minutes with tempos, shorter with speeds", timing_song(4, 31, 32), tracker_timing::vblank,
       4 * 0.62 + 4 * 63 * 0.64},
      {"a row that sets both: timer timing", timing_song(4, 31, 32, true), tracker_timing::cia,
       4 * 64 * 31 * 2.5 / 32},
      {"under ten minutes", timing_song(3, 31, 32), tracker_timing::cia,
       0.62 + 63 * 31 * 2.5 / 32 + 2 * 64 * 31 * 2.5 / 32},
      {"tempo 100 and up is no sign", timing_song(12, 31, 100), tracker_timing::cia,
       0.62 + 63 * 0.775 + 11 * 64 * 0.775},
      {"longer still with speeds", timing_song(12, 31, 96), tracker_timing::cia,
       0.62 + 63 * 31 * 2.5 / 96 + 11 * 64 * 31 * 2.5 / 96},
      {"another signature than M.K.", timing_song(4, 31, 32, false, "M!K!"), tracker_timing::cia, tempo_rows},
      {"a sample over 65,535 bytes is no sign", big_sample(timing_song(4, 31, 32)), tracker_timing::vblank,
       4 * 0.62 + 4 * 63 * 0.64},
  };
  const std::string oracle = openmpt123();
  temp_folder dir;
  for (const guess_case& c : cases) {
    SCOPED_TRACE(c.what);
    const song_walks walks = walk_song(c.song, signature_rule::known_only, 1800);
    ASSERT_TRUE(walks.error.empty()) << walks.error;
    EXPECT_EQ(walks.timing.timing, c.timing) << walks.timing.reason;
    EXPECT_NEAR(walks.tracker.seconds, c.seconds, 1e-6);
    if (oracle.empty()) continue;
    const std::optional<double> theirs = openmpt_seconds(oracle, c.song, dir);
    ASSERT_TRUE(theirs);
    EXPECT_NEAR(walks.tracker.seconds, *theirs, 0.0205) << "openmpt123: " << *theirs;
  }
  // The timing asked for wins over the guess.
  const song_walks asked = walk_song(timing_song(4, 31, 32), signature_rule::known_only, 1800, tracker_timing::cia);
  EXPECT_EQ(asked.timing.timing, tracker_timing::cia);
  EXPECT_NEAR(asked.tracker.seconds, tempo_rows, 1e-6);
  if (oracle.empty()) GTEST_SKIP() << "no openmpt123: the guesses were checked, not compared with it";
}

// Every real song that openmpt123 loads with the channel count read here.
TEST(TrackerWalk, RealSongsAsOpenmptReadsThem) {
  const std::string oracle = openmpt123();
  if (oracle.empty()) GTEST_SKIP() << "no openmpt123";
  const fs::path folder = fs::path(MODTRACKER_SHARED_DIR) / "modules";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no shared modules folder";
  temp_folder dir;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".mod") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = read_file(entry.path().string());
    const parse_result parsed = parse_song(bytes);
    if (!parsed.song) continue;
    write_file(dir.file("song.mod"), bytes);
    const run_result info = run_program(oracle, {"--info", "song.mod"}, dir.path().string());
    if (info.out.find("Channels...: " + std::to_string(parsed.song->num_channels) + "\n") == std::string::npos)
      continue;
    const std::optional<double> theirs = openmpt_seconds(oracle, bytes, dir);
    if (!theirs) continue;
    const song_walks walks = walk_song(bytes, signature_rule::known_only, 1800);
    ASSERT_TRUE(walks.error.empty()) << walks.error;
    // Within a tick at the tempo the song ends with, and openmpt123's rounding.
    const double tick = walks.tracker.rows.empty() ? 0.02 : 2.5 / walks.tracker.rows.back().tempo;
    EXPECT_NEAR(walks.tracker.seconds, *theirs, tick + 0.001) << "openmpt123: " << *theirs;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace

namespace {

// Songs of the constructs that steer time, beyond the rules' own: they stand
// for real songs, and libopenmpt says how they play.
std::vector<std::pair<const char*, std::vector<uint8_t>>> timeline_constructs() {
  std::vector<std::pair<const char*, std::vector<uint8_t>>> songs;
  auto add = [&](const char* what, const module_builder& m) { songs.emplace_back(what, m.bytes()); };
  add("EEx rows in a row", three_speeds({{0, 5, 0, 14, 0xE2}, {0, 6, 0, 14, 0xE3}, {0, 7, 1, 14, 0xE1}}));
  add("EEx with a loop back to its start",
      three_speeds({{0, 4, 0, 14, 0x60}, {0, 7, 0, 14, 0x62}, {0, 4, 1, 14, 0xE1}}));
  // A loop whose start the last pattern set (row 60) goes back there and
  // leaves at the pattern's end half counted; a jump returns to it, and the
  // count goes on where it stood.
  add("a loop, a break and a return",
      three_speeds({{0, 60, 0, 14, 0x60}, {1, 2, 0, 14, 0x61}, {2, 10, 0, 11, 1}}));
  add("a loop, a break and a return, counted twice",
      three_speeds({{0, 60, 0, 14, 0x60}, {1, 2, 0, 14, 0x62}, {2, 10, 0, 11, 1}}));
  add("a loop and a jump in its row", three_speeds({{0, 2, 0, 14, 0x60}, {0, 6, 0, 14, 0x63}, {0, 6, 1, 11, 1},
                                                     {1, 10, 0, 11, 0}}));
  add("a loop with a break on its first row's channel",
      three_speeds({{0, 2, 0, 14, 0x60}, {0, 6, 1, 14, 0x62}, {0, 6, 0, 13, 0x05}, {1, 10, 0, 11, 0}}));
  add("nested loops with a break between",
      three_speeds({{0, 1, 0, 14, 0x60}, {0, 3, 1, 14, 0x60}, {0, 5, 1, 14, 0x62}, {0, 8, 0, 14, 0x61},
                    {0, 8, 2, 13, 0x12}, {1, 20, 0, 11, 0}}));
  add("B past the song's end from the last position", three_speeds({{2, 10, 0, 11, 0x40}}));
  add("D past 63 on the last position", three_speeds({{2, 10, 0, 13, 0x99}}));
  add("F tempos and speeds through the song",
      three_speeds({{0, 8, 1, 15, 0x40}, {1, 8, 1, 15, 0xC8}, {1, 30, 0, 15, 0x01}, {2, 4, 1, 15, 0x7D}}));
  return songs;
}

// Every rule's song, every construct and every shared module: the tracker
// walk plays libopenmpt's rows, row for row, and lasts as long as its first
// subsong. F00 is where libopenmpt departs from ProTracker on purpose: it
// plays on, ProTracker stops; the walk takes ProTracker's reading, so there
// only the rows before the stop are compared. (A new tempo, which ProTracker
// takes from the row's second tick, libopenmpt takes from the first, as the
// walk does: under 20 ms a change, within the tolerance.) On a row with E6x
// and EEx libopenmpt's playback goes round the loop once more than its own
// length counts; there the length, which is the walk's, is compared alone.
TEST(TrackerWalk, TimelineRowForRowAsLibopenmpt) {
  if (!test_support::have_openmpt()) GTEST_SKIP() << "built without libopenmpt";
  std::vector<std::pair<std::string, std::vector<uint8_t>>> songs;
  for (walk_case& c : walk_cases()) songs.emplace_back(c.what, c.song);
  for (auto& [what, song] : timeline_constructs()) songs.emplace_back(what, song);
  const fs::path folder = fs::path(MODTRACKER_SHARED_DIR) / "modules";
  if (fs::is_directory(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".mod") songs.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
    }
  }
  int compared = 0;
  for (const auto& [what, song] : songs) {
    SCOPED_TRACE(what);
    const song_walks walks = walk_song(song, signature_rule::known_only, 1800);
    if (!walks.error.empty()) continue;
    const std::optional<test_support::oracle_timeline> theirs = test_support::openmpt_timeline(song);
    if (!theirs || theirs->channels != walks.song->num_channels) continue;
    ++compared;
    if (walks.tracker.end == walk_end::stopped) {
      // F00: the rows up to the stop.
      test_support::oracle_timeline before = *theirs;
      while (!before.rows.empty() && before.rows.back().start_seconds >= walks.tracker.seconds - 1e-9)
        before.rows.pop_back();
      song_walk played = walks.tracker;
      played.rows.pop_back();
      EXPECT_EQ(first_parting(played, before), "");
      continue;
    }
    if (what != std::string("E6x with EEx: the loop's start row skipped")) {
      EXPECT_EQ(first_parting(walks.tracker, *theirs), "");
    }
    EXPECT_NEAR(walks.tracker.seconds, theirs->seconds, 0.0205 + 0.003 * theirs->seconds);
  }
  EXPECT_GT(compared, 40);
}

}  // namespace

namespace {

// An 8-channel song signed "M.K." as one tracker writes them: restart 0,
// every sample at finetune 0 and volume 64; a note on channel 6 and a D on
// channel 7, so that read as 4 channels it plays otherwise.
module_builder eight_channel_mk() {
  module_builder m(8, 2);
  m.orders({0, 1});
  m.signature("M.K.");
  m.header()[951] = 0;
  m.sample(1, square("tone", 1000, 64, 0, 1000));
  for (int row = 0; row < 64; row += 8) m.cell(0, row, 5, 1, 428, 0, 0);
  m.cell(0, 15, 6, 0, 0, 13, 0x32);
  m.cell(1, 1, 7, 0, 0, 15, 3);
  return m;
}

// Songs made at random from the commands that steer time (B, D, E60, E6x,
// EEx, F speeds and tempos) in a few patterns and positions, some of them
// 8-channel songs signed "M.K.": the walk reads their channels and plays
// libopenmpt's rows and lasts as long. A row with both E6x and EEx is left
// out (libopenmpt's playback goes round such a loop once more than its own
// length counts, as TimelineRowForRowAsLibopenmpt says), and so are loops
// that never end.
TEST(TrackerWalk, RandomSongsAsLibopenmptPlaysThem) {
  if (!test_support::have_openmpt()) GTEST_SKIP() << "built without libopenmpt";
  int compared = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
    const int patterns = 2 + below(3);
    // One song in five an 8-channel one signed "M.K." as trackers tell them.
    const bool eight = seed % 5 == 0;
    module_builder m(eight ? 8 : 4, static_cast<uint32_t>(patterns));
    if (eight) {
      m.signature("M.K.");
      m.header()[951] = 0;
    }
    std::vector<uint8_t> orders(static_cast<size_t>(2 + below(5)));
    for (uint8_t& o : orders) o = static_cast<uint8_t>(below(static_cast<uint32_t>(patterns)));
    m.orders(orders);
    m.sample(1, square("tone", 1000, 64, 0, 1000));
    for (int p = 0; p < patterns; ++p) m.cell(p, 0, 3, 1, 428, 15, 3 + below(4));
    m.cell(0, 63, 3, 0, 0, 14, 0x31);
    std::set<std::pair<int, int>> loops, delays;
    for (int i = 2 + below(8); i > 0; --i) {
      const int p = below(static_cast<uint32_t>(patterns)), r = below(64), c = below(eight ? 7 : 3);
      const int steer[][2] = {{11, below(static_cast<uint32_t>(orders.size()) + 1)}, {13, below(7) << 4 | below(10)},
                              {14, 0x60}, {14, 0x61 + below(3)}, {14, 0xE1 + below(3)}, {15, 1 + below(8)},
                              {15, 0x40 + below(150)}};
      const auto& [command, param] = steer[below(7)];
      m.cell(p, r, c, 0, 0, command, param);
      if (command == 14 && param > 0x60 && param < 0x70) loops.insert({p, r});
      if (command == 14 && param > 0xE0) delays.insert({p, r});
    }
    if (std::any_of(loops.begin(), loops.end(), [&](const auto& at) { return delays.count(at) != 0; })) continue;
    const std::vector<uint8_t> song = m.bytes();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const song_walks walks = walk_song(song, signature_rule::known_only, 1800);
    ASSERT_TRUE(walks.error.empty()) << walks.error;
    if (walks.tracker.end == walk_end::endless_loop) continue;
    const std::optional<test_support::oracle_timeline> theirs = test_support::openmpt_timeline(song);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->channels, walks.tracker_reading().num_channels);
    EXPECT_EQ(first_parting(walks.tracker, *theirs), "");
    EXPECT_NEAR(walks.tracker.seconds, theirs->seconds, 0.0205 + 0.003 * theirs->seconds);
    ++compared;
  }
  EXPECT_GT(compared, 150);
}

TEST(TrackerWalk, ReadsAnEightChannelMkAsTrackersDo) {
  struct channels_case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t channels;
    const char* reason;
    bool oracle = true;  // libopenmpt reads it so too
  };
  // The given share of the 1,024 cells of both patterns read as 8 channels
  // with sample 240, from the second pattern's row 2 on.
  auto no_cells = [](double share) {
    return [share](std::vector<uint8_t>& b) {
      const auto cells = static_cast<size_t>(1024 * share);
      for (size_t i = 0; i < cells; ++i) b[1084 + 2048 + 64 + 4 * i] = 0xF0;
    };
  };
  const channels_case cases[] = {
      {"as that tracker writes it", [](std::vector<uint8_t>&) {}, 8, "trackers read it as 8 channels"},
      {"restart byte 127", [](std::vector<uint8_t>& b) { b[951] = 127; }, 4, "restart byte is 127"},
      {"a sample at volume 63", [](std::vector<uint8_t>& b) { b[20 + 25] = 63; }, 4, "volume 63"},
      {"a sample at finetune 1", [](std::vector<uint8_t>& b) { b[20 + 24] = 1; }, 4, "finetune 1"},
      {"a finetune byte of 16", [](std::vector<uint8_t>& b) { b[20 + 24] = 16; }, 4, "finetune 16"},
      {"an empty sample at finetune 1", [](std::vector<uint8_t>& b) { b[50 + 24] = 1; }, 4, "sample 2 has finetune 1"},
      {"an empty sample at volume 50", [](std::vector<uint8_t>& b) { b[50 + 25] = 50; }, 8, "trackers read it"},
      {"no sample data",
       [](std::vector<uint8_t>& b) {
         b[20 + 22] = b[20 + 23] = 0;
         b.resize(b.size() - 1000);
       },
       4, "no sample has data"},
      {"two bytes more", [](std::vector<uint8_t>& b) { b.resize(b.size() + 2); }, 4, ""},
      {"signed 8CHN", [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 1080, "8CHN", 4); }, 8, ""},
      // The threshold is this reading's own: libopenmpt's test of the cells
      // is another, and it is not asked here.
      {"more than a tenth of the cells no cells", no_cells(0.11), 4, "of its pattern cells are no cells", false},
      {"fewer than a tenth no cells", no_cells(0.09), 8, "trackers read it as 8 channels", false},
  };
  for (const channels_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> song = eight_channel_mk().bytes();
    c.change(song);
    const song_walks walks = walk_song(song, signature_rule::known_only, 1800);
    ASSERT_TRUE(walks.error.empty()) << walks.error;
    EXPECT_EQ(walks.tracker_reading().num_channels, c.channels);
    EXPECT_NE(walks.channels_reason.find(c.reason), std::string::npos) << walks.channels_reason;
    const std::optional<test_support::oracle_timeline> theirs = test_support::openmpt_timeline(song);
    if (!theirs || !c.oracle) continue;
    EXPECT_EQ(theirs->channels, c.channels);
    EXPECT_EQ(first_parting(walks.tracker, *theirs), "");
  }
  // Asked for, the channels win over the reading, for a "M.K." file only.
  const std::vector<uint8_t> song = eight_channel_mk().bytes();
  EXPECT_EQ(walk_song(song, signature_rule::known_only, 1800, std::nullopt, 4).tracker_reading().num_channels, 4u);
  std::vector<uint8_t> six = song;
  std::memcpy(six.data() + 1080, "6CHN", 4);
  EXPECT_EQ(walk_song(six, signature_rule::known_only, 1800, std::nullopt, 8).tracker_reading().num_channels, 6u);
  // The handheld keeps the signature's 4 channels.
  EXPECT_EQ(walk_song(song, signature_rule::known_only, 1800).song->num_channels, 4u);
  // A 4-channel song whose trailing bytes are patterns x 1,024 long.
  const fs::path ponylips = fs::path(MODTRACKER_SHARED_DIR) / "modules" / "ponylips.mod";
  if (fs::exists(ponylips)) {
    const song_walks walks = walk_song(read_file(ponylips.string()), signature_rule::known_only, 1800);
    EXPECT_EQ(walks.tracker_reading().num_channels, 4u);
    EXPECT_NE(walks.channels_reason.find("restart byte is 127"), std::string::npos) << walks.channels_reason;
  }
}

}  // namespace
