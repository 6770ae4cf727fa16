// How long the handheld plays in step with the tracker: each way the two
// part, in a song made for it, at the row and with the cause the check
// names; the measure taken against a given tracker timeline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song_timeline.h"
#include "song_walk.h"
#include "test_support.h"

namespace {

using namespace testing_support;

struct command_cell {
  int pattern, row, channel, command, param;
};

// Two positions of patterns 0 and 1 at speed 6, a note every 16 rows: 15.36 s.
module_builder two_positions(const std::vector<command_cell>& cells) {
  module_builder m(4, 2);
  m.orders({0, 1});
  m.sample(1, square("tone", 1000, 64, 0, 1000));
  for (int p = 0; p < 2; ++p) {
    for (int row = 0; row < 64; row += 16) m.cell(p, row, 0, 1, 428, 0, 0);
  }
  m.cell(1, 63, 3, 0, 0, 14, 0x31);  // a glissando: the song is no NoiseTracker one
  for (const command_cell& c : cells) m.cell(c.pattern, c.row, c.channel, 0, 0, c.command, c.param);
  return m;
}

TEST(InStep, EachPartingAtItsRowWithItsCause) {
  struct parting_case {
    const char* what;
    std::vector<uint8_t> song;
    double seconds;         // in step for; the tracker's length when in step to the end
    int order = -1, row = -1;  // the row that makes them part; -1: in step to the end
    const char* cause = "";
  };
  std::vector<parting_case> cases = {
      {"the same rows throughout", two_positions({}).bytes(), 15.36},
      {"F00 on both", two_positions({{0, 10, 2, 15, 0}}).bytes(), 1.2},
      {"B then D", two_positions({{0, 30, 1, 11, 0}, {0, 30, 2, 13, 4}}).bytes(), 31 * 0.12, 0, 30,
       "B then D in one row"},
      {"D is decimal in a tracker", two_positions({{0, 30, 1, 13, 0x10}}).bytes(), 31 * 0.12, 0, 30,
       "Dxy: the engine reads the parameter as one number"},
      {"two D in a row", two_positions({{0, 30, 1, 13, 0}, {0, 30, 2, 13, 0}}).bytes(), 31 * 0.12, 0, 30,
       "a second D in one row"},
      {"a pattern loop", two_positions({{0, 4, 1, 14, 0x60}, {0, 7, 1, 14, 0x61}}).bytes(), 8 * 0.12, 0, 7,
       "E6x (pattern loop)"},
      {"a pattern delay", two_positions({{0, 5, 1, 14, 0xE2}}).bytes(), 5 * 0.12, 0, 5, "EEx (pattern delay)"},
      {"B past the song's end", two_positions({{1, 10, 1, 11, 0x20}}).bytes(), 7.68 + 11 * 0.12, 1, 10,
       "B past the song's end"},
  };
  {
    // Speed 31 then F20 over six positions: ten minutes and more with
    // tempos, so read with vertical-blank timing, where F20 is a speed of
    // 32 ticks of 20 ms; the engine takes it as a tempo.
    module_builder m = two_positions({{0, 0, 2, 15, 31}, {0, 1, 2, 15, 0x20}});
    m.orders({0, 0, 0, 0, 0, 0});
    cases.push_back({"a vertical-blank speed", m.bytes(), 0.62, 0, 1, "Fxy from F20 up"});
  }
  {
    module_builder m = two_positions({});
    m.header()[951] = 1;  // a tracker goes on at position 1
    // Both end where the song starts over: in step to the end.
    cases.push_back({"the restart position", m.bytes(), 15.36});
  }
  for (const parting_case& c : cases) {
    SCOPED_TRACE(c.what);
    const song_walks walks = walk_song(c.song, signature_rule::known_only, 1800);
    ASSERT_TRUE(walks.error.empty()) << walks.error;
    const in_step_measure m = measure_in_step(walks);
    EXPECT_NEAR(m.seconds, c.seconds, 1e-6) << in_step_text(m);
    if (c.order < 0) {
      EXPECT_TRUE(m.to_the_end()) << in_step_text(m);
      EXPECT_EQ(in_step_text(m).rfind("in step with the tracker to the end", 0), 0u) << in_step_text(m);
      continue;
    }
    ASSERT_FALSE(m.to_the_end());
    EXPECT_EQ(m.first_parting->cause_row.order, static_cast<uint32_t>(c.order));
    EXPECT_EQ(m.first_parting->cause_row.row, static_cast<uint32_t>(c.row));
    EXPECT_NE(m.first_parting->cause.find(c.cause), std::string::npos) << m.first_parting->cause;
    EXPECT_NE(in_step_text(m).find(c.cause), std::string::npos) << in_step_text(m);
  }
}

// A mended song is judged against its original's tracker timeline: the
// handheld walk of a song with the decimal D written as the engine's row
// plays in step with the original's tracker.
TEST(InStep, JudgesAnotherSongsWalkAgainstAGivenTimeline) {
  const std::vector<uint8_t> original = two_positions({{0, 30, 1, 13, 0x10}}).bytes();
  const std::vector<uint8_t> mended = two_positions({{0, 30, 1, 13, 10}}).bytes();
  const song_walks before = walk_song(original, signature_rule::known_only, 1800);
  const song_walks after = walk_song(mended, signature_rule::known_only, 1800);
  EXPECT_FALSE(measure_in_step(before).to_the_end());
  const in_step_measure m =
      measure_in_step(timeline_of(before.tracker), after.handheld, *after.song, rules_of(before));
  EXPECT_TRUE(m.to_the_end()) << in_step_text(m);
  EXPECT_NEAR(m.seconds, before.tracker.seconds, 1e-9);
}

}  // namespace
