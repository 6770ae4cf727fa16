// modhost fix: each mend on a small song, cell before and after; what check
// says of the fixed song, a second fix, the round trip through the
// conversions, the handheld's length against the tracker's; real modules;
// the program's output rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "report_json.h"
#include "conversion/song_conversion.h"
#include "fix_pass.h"
#include "format/file_limit.h"
#include "song_check.h"
#include "song_fix.h"
#include "song_session.h"
#include "openmpt_level.h"
#include "openmpt_timeline.h"
#include "song_walk.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using bytes = std::vector<uint8_t>;

// Periods of C-2, E-2 and A-1.
constexpr uint32_t c2 = 428, e2 = 339, a1 = 508;

struct cell_value {
  uint32_t sample, period, command, param;
  bool operator==(const cell_value&) const = default;
};

cell_value cell_at(const bytes& m, uint32_t channels, uint32_t pattern, uint32_t row, uint32_t channel) {
  const uint8_t* c = m.data() + 1084 + (size_t{pattern} * 64 * channels + size_t{row} * channels + channel) * 4;
  return {(c[0] & 0xF0u) | (uint32_t{c[2]} >> 4), (uint32_t{c[0]} & 15u) << 8 | c[1], c[2] & 15u, c[3]};
}

// Two patterns, played in order 0, 1; two samples (volumes 64 and 32). F7D
// (tempo 125, as the song starts) on the first row keeps the song from
// reading as NoiseTracker's.
module_builder song_base(uint32_t channels = 4) {
  module_builder b(channels, 2);
  b.orders({0, 1});
  b.sample(1, square("one", 2000, 64, 0, 2000));
  b.sample(2, square("two", 2000, 32, 0, 2000));
  b.cell(0, 0, channels - 1, 0, 0, 0xF, 0x7D);
  return b;
}

std::vector<std::string> check_messages(const bytes& m) {
  const song_walks walks = walk_song(m, signature_rule::known_only, 1800);
  std::vector<std::string> out;
  for (const auto& part : {command_findings(*walks.song, walks), file_findings(m, *walks.song)})
    for (const finding& f : part) out.push_back(finding_message(f));
  return out;
}

std::vector<std::string> finding_messages(const std::vector<finding>& list) {
  std::vector<std::string> out;
  for (const finding& f : list) out.push_back(finding_message(f));
  return out;
}

bool mentions(const std::vector<std::string>& messages, const std::string& fragment) {
  for (const std::string& m : messages)
    if (m.find(fragment) != std::string::npos) return true;
  return false;
}

// What holds for every fixed song: a second fix changes nothing, the module
// comes back from its song database byte for byte, up to the data its header
// announces (when it converts: a file shorter than its patterns does not;
// bytes beyond its data do not travel).
void expect_settled(const bytes& fixed, bool converts = true) {
  const fix_result again = fix_song(fixed);
  EXPECT_TRUE(again.error.empty()) << again.error;
  EXPECT_FALSE(again.changed) << "a second fix changed the song";
  if (!converts) return;
  conversion::database_output db;
  ASSERT_EQ(conversion::module_to_database(fixed, "fixed.mod", conversion::long_names::cut, db),
            conversion::failure::none);
  bytes database(db.size);
  conversion::join_pieces(db.pieces, database.data());
  conversion::module_output back;
  ASSERT_EQ(conversion::database_to_module(database, back), conversion::failure::none);
  bytes module(back.size);
  conversion::join_pieces(back.parts(), module.data());
  const bytes announced(fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(fixed.size(), test_support::announced_size(fixed))));
  EXPECT_EQ(module, announced) << "the round trip through the song database";
}

struct mend_case {
  const char* name;
  std::function<void(module_builder&)> write;  // the song's cells
  uint32_t row, channel;                       // the cell mended, in pattern 0
  cell_value before, after;
  const char* check_says;  // the check's words for it, gone from the fixed song ("" when it has none)
  const char* directives = "";  // sample 1's name, when it sets directives
};

TEST(Fix, MendsEachCellAndCheckFindsThemNoMore) {
  const mend_case cases[] = {
      {"D with a decimal row", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0xD, 0x32); }, 0, 0,
       {1, c2, 0xD, 0x32}, {1, c2, 0xD, 0x20}, "Dxy: the engine reads"},
      {"D past the engine's row 63, a tracker's row 47", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0xD, 0x47); },
       0, 0, {1, c2, 0xD, 0x47}, {1, c2, 0xD, 0x2F}, "past D3F"},
      {"D past row 63 in both readings", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0xD, 0x70); }, 0, 0,
       {1, c2, 0xD, 0x70}, {1, c2, 0xD, 0x00}, ""},
      {"C above 64", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0xC, 0x50); }, 0, 0,
       {1, c2, 0xC, 0x50}, {1, c2, 0xC, 0x40}, "above C40"},
      {"8xy", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0x8, 0x0C); }, 0, 0,
       {1, c2, 0x8, 0x0C}, {1, c2, 0, 0}, "8xy"},
      {"8xy in a song written for the handheld",
       [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0x8, 0x0C); }, 0, 0, {1, c2, 0x8, 0x0C},
       {1, c2, 0x8, 0x0C}, "", "@C filtered"},
      {"5xy sliding up", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0x5, 0x34); }, 0, 0,
       {1, c2, 0x5, 0x34}, {1, c2, 0xA, 0x30}, "5xy"},
      {"5xy sliding down", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0x5, 0x04); }, 0, 0,
       {1, c2, 0x5, 0x04}, {1, c2, 0xA, 0x04}, "5xy"},
      {"6xy", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0x6, 0x02); }, 0, 0,
       {1, c2, 0x6, 0x02}, {1, c2, 0xA, 0x02}, "6xy"},
      {"Axy with both nibbles", [](module_builder& b) { b.cell(0, 0, 0, 1, c2, 0xA, 0x34); }, 0, 0,
       {1, c2, 0xA, 0x34}, {1, c2, 0xA, 0x30}, ""},
      {"9xx without a note",
       [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0, 0);
         b.cell(0, 4, 0, 0, 0, 0x9, 0x10);
       },
       4, 0, {0, 0, 0x9, 0x10}, {0, 0, 0, 0}, ""},
      {"9xx with a note stays", [](module_builder& b) { b.cell(0, 4, 0, 1, c2, 0x9, 0x10); }, 4, 0,
       {1, c2, 0x9, 0x10}, {1, c2, 0x9, 0x10}, ""},
      {"a note without a sample number",
       [](module_builder& b) {
         b.cell(0, 0, 0, 2, c2, 0, 0);
         b.cell(0, 4, 0, 0, e2, 0, 0);
       },
       4, 0, {0, e2, 0, 0}, {2, e2, 0, 0}, "a note without a sample number"},
      {"a note without a sample number, the running volume kept",
       [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0xC, 0x20);
         b.cell(0, 4, 0, 0, e2, 0, 0);
       },
       4, 0, {0, e2, 0, 0}, {1, e2, 0xC, 0x20}, "a note without a sample number"},
      {"a note without a sample number under 3",
       [](module_builder& b) {
         b.cell(0, 0, 0, 1, a1, 0xC, 0x20);
         b.cell(0, 4, 0, 0, e2, 0x3, 0x08);
       },
       4, 0, {0, e2, 0x3, 0x08}, {1, e2, 0x3, 0x08}, "a note without a sample number"},
      {"EEx", [](module_builder& b) { b.cell(0, 1, 1, 1, c2, 0xE, 0xE1); }, 1, 1,
       {1, c2, 0xE, 0xE1}, {1, c2, 0xF, 12}, "EEx"},
      {"5xy with a note, no slide, at the sample's volume: a glide",
       [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0, 0);
         b.cell(0, 2, 0, 0, e2, 0x5, 0x00);
       },
       2, 0, {0, e2, 0x5, 0}, {1, e2, 0x3, 0}, ""},
      {"a note without a sample number, A00 room for the C",
       [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0xC, 0x20);
         b.cell(0, 4, 0, 0, e2, 0xA, 0x00);
       },
       4, 0, {0, e2, 0xA, 0}, {1, e2, 0xC, 0x20}, "a note without a sample number"},
      {"F00 with a looped note sounding: C00 beside it",
       [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0, 0);
         b.cell(0, 3, 1, 0, 0, 0xF, 0x00);
       },
       3, 0, {0, 0, 0, 0}, {0, 0, 0xC, 0}, ""},
  };
  for (const mend_case& c : cases) {
    SCOPED_TRACE(c.name);
    module_builder b = song_base();
    if (*c.directives) b.sample(1, square(c.directives, 2000, 64, 0, 2000));
    c.write(b);
    const bytes song = b.bytes();
    ASSERT_EQ(cell_at(song, 4, 0, c.row, c.channel), c.before);
    const fix_result r = fix_song(song);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(cell_at(r.bytes, 4, 0, c.row, c.channel), c.after);
    const bool mends = !(c.before == c.after);
    EXPECT_EQ(r.changed, mends);
    if (mends) {
      // The mend is told at the cell's place, with the audible effect of
      // the check's finding there (the song's form where it has none).
      const song_walks walks = walk_song(song, signature_rule::known_only, 1800);
      auto at_cell = [&](const cell_place& p) {
        return p.order == 0 && p.pattern == 0 && p.row == c.row && p.channel == c.channel + 1;
      };
      std::set<finding_effect> check_effects;
      for (const finding& f : command_findings(*walks.song, walks))
        if (std::any_of(f.cells.begin(), f.cells.end(), at_cell)) check_effects.insert(f.effect);
      if (check_effects.empty()) check_effects.insert(finding_effect::form);
      bool placed = false;
      for (const finding& f : r.mended) {
        if (!std::any_of(f.cells.begin(), f.cells.end(), at_cell)) continue;
        placed = true;
        EXPECT_EQ(check_effects.count(f.effect), 1u) << f.message << ": " << finding_effect_name(f.effect);
      }
      EXPECT_TRUE(placed);
    } else {
      EXPECT_TRUE(r.mended.empty());
    }
    if (*c.check_says) {
      EXPECT_TRUE(mentions(check_messages(song), c.check_says));
      EXPECT_FALSE(mentions(check_messages(r.bytes), c.check_says));
    }
    expect_settled(r.bytes);
  }
}

TEST(Fix, ReportsThePortamentoOf5xyOnlyWhileItHasNotReachedItsTarget) {
  auto portamento_left = [](uint32_t speed) {
    module_builder b = song_base();
    b.cell(0, 0, 0, 1, c2, 0, 0);
    b.cell(0, 1, 0, 0, e2, 0x3, speed);  // from C-2 to E-2: 89 periods away
    b.cell(0, 2, 0, 0, 0, 0x5, 0x02);
    const fix_result r = fix_song(b.bytes());
    EXPECT_EQ(cell_at(r.bytes, 4, 0, 2, 0), (cell_value{0, 0, 0xA, 0x02}));
    for (const finding& f : r.left)
      if (f.message.find("5xy") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(portamento_left(1));   // 5 periods a row
  EXPECT_FALSE(portamento_left(0xFF));
}

TEST(Fix, PatternDelaySetsTheSpeedBackAndMultipliesFineSlides) {
  module_builder b = song_base();
  b.cell(0, 1, 1, 1, c2, 0xE, 0xE2);  // the row held 2 more times: 18 ticks
  b.cell(0, 1, 2, 2, c2, 0xE, 0xA3);  // fine volume up 3 a pass
  b.cell(0, 1, 0, 2, c2, 0xE, 0xE1);  // not the row's last EEx
  const bytes song = b.bytes();
  const fix_result r = fix_song(song);
  EXPECT_EQ(cell_at(r.bytes, 4, 0, 1, 1), (cell_value{1, c2, 0xF, 18}));
  EXPECT_EQ(cell_at(r.bytes, 4, 0, 1, 2), (cell_value{2, c2, 0xE, 0xA9}));
  EXPECT_EQ(cell_at(r.bytes, 4, 0, 1, 0), (cell_value{2, c2, 0, 0}));
  EXPECT_EQ(cell_at(r.bytes, 4, 0, 2, 0), (cell_value{0, 0, 0xF, 6}));  // the next row, speed 6 again
  expect_settled(r.bytes);
}

// The rows the fixed song plays on the handheld against the rows a tracker
// plays of the original: the same pattern and row, starting within a tick
// (or 0.3 % of the time into the song), row for row to the end; and the
// tracker's reading of the fixed song, which its marks steer, the
// original's.
// A pattern the fix added (an unrolled loop's copy) stands for the
// original pattern it differs from in the fewest cells.
std::vector<uint32_t> patterns_standing_for(const song_file& was, const song_file& now) {
  std::vector<uint32_t> stands(256);
  for (uint32_t p = 0; p < 256; ++p) stands[p] = p;
  for (uint32_t k = was.pattern_count; k < now.pattern_count; ++k) {
    uint32_t fewest = UINT32_MAX;
    for (uint32_t p = 0; p < was.pattern_count; ++p) {
      uint32_t differ = 0;
      for (uint32_t i = 0; i < now.pattern_bytes(); i += 4)
        differ += std::memcmp(now.patterns.data() + size_t{k} * now.pattern_bytes() + i,
                              was.patterns.data() + size_t{p} * was.pattern_bytes() + i, 4) != 0;
      if (differ < fewest) {
        fewest = differ;
        stands[k] = p;
      }
    }
  }
  return stands;
}

void expect_in_step(const bytes& original, const bytes& fixed, std::optional<tracker_timing> timing = std::nullopt) {
  const song_walks was = walk_song(original, signature_rule::known_only, 1800, timing);
  song_walks now = walk_song(fixed, signature_rule::known_only, 1800);
  ASSERT_TRUE(was.song && now.song);
  const std::vector<uint32_t> stands = patterns_standing_for(*was.song, *now.song);
  for (song_walk* walk : {&now.handheld, &now.tracker})
    for (walked_row& r : walk->rows) r.pattern = static_cast<uint8_t>(stands[r.pattern]);
  for (const song_walk* walk : {&now.handheld, &now.tracker}) {
    SCOPED_TRACE(walk == &now.handheld ? "the handheld" : "the tracker's reading of the fixed song");
    const std::vector<walked_row>& want = was.tracker.rows;
    const std::vector<walked_row>& got = walk->rows;
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
      const double slack = std::max(2.5 / want[i].tempo, 0.003 * want[i].start_seconds) + 1e-9;
      if (got[i].pattern != want[i].pattern || got[i].row != want[i].row ||
          std::fabs(got[i].start_seconds - want[i].start_seconds) > slack) {
        ADD_FAILURE() << "parts at row " << i << ": pattern " << int{got[i].pattern} << " row " << int{got[i].row}
                      << " at " << got[i].start_seconds << " s, the tracker pattern " << int{want[i].pattern}
                      << " row " << int{want[i].row} << " at " << want[i].start_seconds << " s";
        return;
      }
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_NEAR(walk->seconds, was.tracker.seconds, std::max(0.02, 0.003 * was.tracker.seconds));
  }
  // And against libopenmpt's rows of the original (runs of one position: a
  // held row is one run), where a test machine has it.
  if (timing == tracker_timing::vblank) return;  // libopenmpt takes the timing from the song alone
  const std::optional<test_support::oracle_timeline> theirs = test_support::openmpt_timeline(original);
  if (!theirs) return;
  std::vector<walked_row> runs;
  for (const walked_row& r : now.handheld.rows)
    if (runs.empty() || runs.back().pattern != r.pattern || runs.back().row != r.row || runs.back().order != r.order)
      runs.push_back(r);
  ASSERT_EQ(runs.size(), theirs->rows.size()) << "rows against libopenmpt's";
  for (size_t i = 0; i < runs.size(); ++i) {
    const test_support::oracle_row& t = theirs->rows[i];
    const double slack = std::max(2.5 / runs[i].tempo, 0.003 * t.start_seconds) + 0.0015;
    if (runs[i].pattern != t.pattern || runs[i].row != t.row || std::fabs(runs[i].start_seconds - t.start_seconds) > slack) {
      ADD_FAILURE() << "parts from libopenmpt at run " << i << ": pattern " << int{runs[i].pattern} << " row "
                    << int{runs[i].row} << " at " << runs[i].start_seconds << " s, libopenmpt pattern " << t.pattern
                    << " row " << t.row << " at " << t.start_seconds << " s";
      return;
    }
  }
}

TEST(Fix, MendsTheFormSoTheHandheldPlaysInStepWithTheTracker) {
  struct form_case {
    const char* name;
    std::function<void(module_builder&)> write;  // over three patterns played 0, 1, 2
    const char* check_says = "";  // the check's words for it, gone from the fixed song
  };
  const form_case cases[] = {
      {"B then D", [](module_builder& b) {
         b.cell(0, 5, 0, 1, c2, 0xB, 0x01);
         b.cell(0, 5, 1, 0, 0, 0xD, 0x10);
       }, "B then D in one row"},
      {"B then D back into position 0: the song ends there in both", [](module_builder& b) {
         b.cell(1, 20, 0, 1, c2, 0xB, 0x00);
         b.cell(1, 20, 1, 0, 0, 0xD, 0x30);
       }},
      {"B past the song's end then D", [](module_builder& b) {
         b.cell(1, 20, 0, 1, c2, 0xB, 0x40);
         b.cell(1, 20, 1, 0, 0, 0xD, 0x05);
       }},
      {"D then B needs nothing", [](module_builder& b) {
         b.cell(0, 5, 0, 0, 0, 0xD, 0x10);
         b.cell(0, 5, 1, 1, c2, 0xB, 0x02);
       }},
      {"two D in one row", [](module_builder& b) {
         b.cell(0, 5, 0, 0, 0, 0xD, 0x05);
         b.cell(0, 5, 1, 0, 0, 0xD, 0x10);
       }, "a second D in one row"},
      {"EEx with D", [](module_builder& b) {
         b.cell(0, 5, 0, 1, c2, 0xE, 0xE1);
         b.cell(0, 5, 1, 0, 0, 0xD, 0x12);
       }},
      {"EEx with B", [](module_builder& b) {
         b.cell(0, 5, 0, 1, c2, 0xE, 0xE1);
         b.cell(0, 5, 1, 0, 0, 0xB, 0x02);
       }},
      {"EEx on rows in a row", [](module_builder& b) {
         b.cell(0, 8, 0, 1, c2, 0xE, 0xE2);
         b.cell(0, 9, 1, 1, c2, 0xE, 0xE2);
       }, "EEx"},
      {"an E6x loop, unrolled into order positions", [](module_builder& b) {
         b.cell(0, 4, 1, 0, 0, 0xE, 0x60);
         b.cell(0, 7, 1, 0, 0, 0xE, 0x62);
         b.cell(1, 10, 0, 0, 0, 0xB, 0x02);
       }, "E6x"},
      {"an E6x loop holding EEx, unrolled", [](module_builder& b) {
         b.cell(0, 4, 1, 0, 0, 0xE, 0x60);
         b.cell(0, 5, 2, 0, 0, 0xE, 0xE2);
         b.cell(0, 7, 1, 0, 0, 0xE, 0x62);
       }, "E6x"},
      {"EEx worth more than 31 ticks: speed and tempo", [](module_builder& b) {
         b.cell(0, 8, 0, 1, c2, 0xE, 0xEF);
         b.cell(0, 9, 0, 1, c2, 0xE, 0xE1);
       }},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    module_builder b = song_base();
    b.add_pattern();
    b.orders({0, 1, 2});
    c.write(b);
    const bytes song = b.bytes();
    const fix_result r = fix_song(song);
    ASSERT_TRUE(r.error.empty()) << r.error;
    expect_in_step(song, r.bytes);
    EXPECT_NEAR(r.in_step_after, r.tracker_seconds, 1e-6);
    if (*c.check_says) {
      EXPECT_TRUE(mentions(check_messages(song), c.check_says));
      EXPECT_FALSE(mentions(check_messages(r.bytes), c.check_says));
    }
    expect_settled(r.bytes);
  }
}

TEST(Fix, PutsAVerticalBlankTempoBesideAFullRowWhereTheSongStaysInStep) {
  // Vertical-blank speeds: F1F (31 ticks of 20 ms) from the start, then F22
  // on a row of pattern 2 whose cells are all busy; the row before is free.
  auto song_with_full_row = [](uint32_t pattern, uint32_t row, uint32_t speed, uint32_t first_speed) {
    module_builder b = song_base();
    b.add_pattern();
    b.orders({0, 1, 2});
    b.cell(0, 0, 3, 0, 0, 0xF, first_speed);
    b.cell(pattern, row, 0, 1, c2, 0xF, speed);
    for (uint32_t c = 1; c < 4; ++c) b.cell(pattern, row, c, 1, c2, 0xC, 0x30);
    return b.bytes();
  };
  fix_settings vblank;
  vblank.timing = tracker_timing::vblank;
  // At 1:32 the tempo a row early costs 60 ms, within the 0.3 % a song may
  // drift: the mend is kept, its error said, and the song in step to its end.
  const bytes late = song_with_full_row(2, 20, 0x22, 0x1F);
  const fix_result kept = fix_song(late, vblank);
  ASSERT_TRUE(kept.error.empty()) << kept.error;
  EXPECT_EQ(cell_at(kept.bytes, 4, 2, 19, 0).command, 0xFu);  // the tempo, a row early
  EXPECT_GT(cell_at(kept.bytes, 4, 2, 19, 0).param, 31u);
  bool said = false;
  for (const finding& f : kept.mended)
    for (const cell_place& p : f.cells) said = said || p.detail.find("the tempo on row 19") != std::string::npos;
  EXPECT_TRUE(said);
  expect_in_step(late, kept.bytes, tracker_timing::vblank);
  EXPECT_NEAR(kept.in_step_after, kept.tracker_seconds, 1e-6);
  expect_settled(kept.bytes);

  // At 0:00.5, after rows of speed 6, F40 on row 4 with its tempo on row 3
  // would part the song from the tracker a row sooner than before: the
  // mend is left out and said.
  const bytes early = song_with_full_row(0, 4, 0x40, 0x06);
  const fix_result out = fix_song(early, vblank);
  ASSERT_TRUE(out.error.empty()) << out.error;
  EXPECT_EQ(cell_at(out.bytes, 4, 0, 4, 0), cell_at(early, 4, 0, 4, 0));
  EXPECT_GE(out.in_step_after, out.in_step_before);
  bool left_out = false;
  for (const finding& f : out.left) left_out = left_out || f.message.find("form left out") != std::string::npos;
  EXPECT_TRUE(left_out);
}

TEST(Fix, TheFixedSongCarriesTheTimingItWasReadWith) {
  // Guessed as timer timing; read with vertical-blank timing as asked, the
  // EEx on a row with F03 is left, C50 mended. A second fix, as a user runs
  // it without --timing, reads the mark and changes nothing.
  module_builder b = song_base();
  b.cell(0, 1, 0, 1, c2, 0xE, 0xE1);
  b.cell(0, 1, 1, 0, 0, 0xF, 0x03);
  b.cell(0, 2, 0, 1, c2, 0xC, 0x50);
  const bytes song = b.bytes();
  fix_settings vblank;
  vblank.timing = tracker_timing::vblank;
  const fix_result r = fix_song(song, vblank);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(cell_at(r.bytes, 4, 0, 1, 0), cell_at(song, 4, 0, 1, 0));
  EXPECT_EQ(walk_song(song, signature_rule::known_only, 1800).timing.timing, tracker_timing::cia);
  EXPECT_EQ(walk_song(r.bytes, signature_rule::known_only, 1800).timing.timing, tracker_timing::vblank);
  expect_settled(r.bytes);
}

TEST(Fix, SaysWhyALoopIsNotUnrolled) {
  // Loops the unrolling cannot lay out stay, each E6x cell (E60 too) said
  // with its reason, and the check's finding of them is that reason.
  struct loop_case {
    const char* name;
    std::function<void(module_builder&)> write;
    const char* why;
    size_t cells;  // the E6x cells a tracker plays
  };
  const loop_case cases[] = {
      {"nested loops",
       [](module_builder& b) {
         b.cell(0, 2, 0, 0, 0, 0xE, 0x60);
         b.cell(0, 4, 1, 0, 0, 0xE, 0x60);
         b.cell(0, 5, 1, 0, 0, 0xE, 0x61);
         b.cell(0, 7, 0, 0, 0, 0xE, 0x61);
       },
       "its loops nest", 4},
      {"a D within the loop",
       [](module_builder& b) {  // the D leaves the pattern before its E61
         b.cell(0, 2, 0, 0, 0, 0xE, 0x60);
         b.cell(0, 3, 1, 0, 0, 0xD, 0x00);
         b.cell(0, 5, 0, 0, 0, 0xE, 0x61);
       },
       "a loop holds B or D", 1},
      {"EEx on the loop's E6x row",
       [](module_builder& b) {
         b.cell(0, 2, 0, 0, 0, 0xE, 0x60);
         b.cell(0, 5, 0, 0, 0, 0xE, 0x61);
         b.cell(0, 5, 1, 0, 0, 0xE, 0xE1);
       },
       "a loop's E6x row holds EEx", 2},
  };
  for (const loop_case& c : cases) {
    SCOPED_TRACE(c.name);
    module_builder b = song_base();
    c.write(b);
    const bytes song = b.bytes();
    const fix_result r = fix_song(song);
    ASSERT_TRUE(r.error.empty()) << r.error;
    size_t said = 0;
    for (const finding& f : r.left) {
      if (f.message.find(std::string("not unrolled: ") + c.why) == std::string::npos) continue;
      EXPECT_EQ(finding_effect_name(f.effect), std::string("form"));
      for (const cell_place& p : f.cells) said += p.pattern == 0 && p.command == 0xE ? 1 : 0;
    }
    EXPECT_EQ(said, c.cells);
    for (const finding& f : r.left) {
      if (f.message.find("E6x (pattern loop)") != 0) continue;
      EXPECT_NE(f.message.find("not unrolled"), std::string::npos) << f.message;
    }
    expect_settled(r.bytes);
  }
}

TEST(Fix, AVerticalBlankSongKeepsItsTimingBesideTheTemposFixWrote) {
  // Marked as read with vertical-blank timing: F40 is written as the
  // engine's speed and tempo. The song keeps its mark, its check reads the
  // new pair as a speed and a tempo and finds nothing there, and a second
  // fix changes nothing.
  module_builder b = song_base();
  b.sample(31, sample_fields{"handheld: timing vbl", 0});
  b.cell(0, 0, 3, 0, 0, 0, 0);
  b.cell(0, 4, 0, 1, c2, 0xF, 0x40);
  const bytes song = b.bytes();
  EXPECT_EQ(walk_song(song, signature_rule::known_only, 1800).timing.timing, tracker_timing::vblank);
  const fix_result r = fix_song(song);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_NE(cell_at(r.bytes, 4, 0, 4, 0), cell_at(song, 4, 0, 4, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + 20 + 30 * 30, 20), "handheld: timing vbl");
  EXPECT_EQ(walk_song(r.bytes, signature_rule::known_only, 1800).timing.timing, tracker_timing::vblank);
  for (const std::string& m : check_messages(r.bytes)) EXPECT_EQ(m.find("Fxy"), std::string::npos) << m;
  expect_in_step(song, r.bytes, tracker_timing::vblank);
  expect_settled(r.bytes);
}

TEST(Fix, AVerticalBlankSpeedLeftOnAFullRowStaysInTheFixedSongsCheck) {
  // F4F (79 ticks of 20 ms) written as a speed and tempo on row 0; again on
  // row 61 of the second pattern, whose row and those beside it are full.
  // The fixed song is read as its original was: the F on row 0 a speed and
  // a tempo, the one left a speed, so its check still names the left F and
  // the handheld's length (tempo 79 from there) parts from the tracker's.
  module_builder b(4, 2);
  b.orders({0, 1});
  b.sample(1, square("one", 2000, 64, 0, 2000));
  b.cell(0, 0, 0, 1, c2, 0xF, 0x4F);
  for (uint32_t row = 60; row < 63; ++row)
    for (uint32_t c = 0; c < 4; ++c) b.cell(1, row, c, 1, c2, 0xC, 0x30);
  b.cell(1, 61, 2, 1, c2, 0xF, 0x4F);
  const bytes song = b.bytes();
  fix_settings vblank;
  vblank.timing = tracker_timing::vblank;
  const fix_result r = fix_song(song, vblank);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(cell_at(r.bytes, 4, 1, 61, 2), cell_at(song, 4, 1, 61, 2));
  const song_walks original = walk_song(song, signature_rule::known_only, 1800, tracker_timing::vblank);
  const song_walks fixed = walk_song(r.bytes, signature_rule::known_only, 1800);
  EXPECT_EQ(fixed.timing.timing, tracker_timing::vblank);
  EXPECT_NEAR(fixed.tracker.seconds, original.tracker.seconds, 0.01 * original.tracker.seconds);
  EXPECT_GT(std::fabs(fixed.handheld.seconds - fixed.tracker.seconds), 1.0);
  std::vector<std::string> f_found;
  for (const std::string& m : check_messages(r.bytes))
    if (m.find("Fxy from F20 up") != std::string::npos) f_found.push_back(m);
  EXPECT_EQ(f_found.size(), 1u);
  bool left_said = false;
  for (const finding& f : r.left)
    for (const cell_place& c : f.cells) left_said = left_said || (c.pattern == 1 && c.row == 61 && c.channel == 3);
  EXPECT_TRUE(left_said);
  expect_settled(r.bytes);
}

TEST(Fix, ASongMarkedWithTheEnginesRowsKeepsItsD) {
  // D69 in a song whose D give the engine's rows: row 0 either way, so a
  // fix leaves it (a D taken back by the guard in a fixed song is one).
  module_builder b = song_base();
  b.sample(31, sample_fields{"handheld: D rows hex", 0});
  b.cell(0, 3, 0, 1, c2, 0xD, 0x69);
  const bytes song = b.bytes();
  const fix_result r = fix_song(song);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_FALSE(r.changed);
}

TEST(Fix, TheInputsTheFuzzerFoundSettle) {
  // Each once made a second fix change the song: a D the guard had taken
  // back read under the mark, a mend taken back for another's sake.
  const std::filesystem::path known = std::filesystem::path(MODTRACKER_SOURCE_DIR) / "tests/fuzz/known/fix";
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(known)) {
    SCOPED_TRACE(entry.path().filename().string());
    const bytes input = read_file(entry.path().string());
    fix_settings settings;  // as the fuzzer reads them
    settings.cap_seconds = 120;
    if (!input.empty() && (input.back() & 1) != 0) settings.timing = tracker_timing::vblank;
    const fix_result r = fix_song(input, settings);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_GE(r.in_step_after + 1e-9, r.in_step_before);
    fix_settings second = settings;
    if (r.changed) second.timing = std::nullopt;
    EXPECT_EQ(fix_song(r.bytes, second).bytes, r.bytes) << "a second fix changed it";
    ++read;
  }
  EXPECT_GE(read, 2);
}

TEST(Fix, EntryGroupsTakenThenAddedToAgain) {
  // The passes take the mends after each round and add to the same groups
  // again: a message seen before the take starts a new entry.
  fix_detail::entry_groups groups;
  groups.add(finding_kind::command, "one", cell_place{});
  groups.add(finding_kind::command, "two", cell_place{});
  EXPECT_EQ(groups.take().size(), 2u);
  groups.add(finding_kind::command, "two", cell_place{});
  groups.add(finding_kind::command, "two", cell_place{});
  const std::vector<finding> again = groups.take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].cells.size(), 2u);
}

// The handheld's level of a song over windows of window_seconds.
std::vector<double> handheld_levels(const bytes& song, double window_seconds, double seconds) {
  modhost::song_opening o = modhost::open_song_bytes(song, layout_options{});
  EXPECT_TRUE(o.session) << o.error;
  std::vector<double> levels;
  if (!o.session) return levels;
  const auto frames = static_cast<uint32_t>(window_seconds * 44100);
  std::vector<int16_t> pcm(size_t{frames} * 2);
  for (double at = 0; at + window_seconds <= seconds + 1e-9; at += window_seconds) {
    o.session->host->call(pcm.data(), frames);
    levels.push_back(test_support::level_db(pcm));
  }
  return levels;
}

TEST(Fix, ANoteGivenItsSampleComesToTheTrackersLevel) {
  // One voice, a looped sample at volume 64 played at C20 (-6 dB); on row 8
  // a note without a sample number, which a tracker plays at the running
  // volume. Given the sample number alone the engine would start it at 64.
  // Rows of 0.12 s; the level of rows 9..15 against rows 2..7, the
  // handheld's of the fixed song and libopenmpt's of the original.
  struct level_case {
    const char* name;
    uint32_t command, param;  // the note's cell
  };
  const level_case cases[] = {
      {"a free cell: the sample and C20", 0, 0},
      {"a busy cell (4xy): left, the note ignored, the volume kept", 4, 0x44},
  };
  for (const level_case& c : cases) {
    SCOPED_TRACE(c.name);
    module_builder b(4, 1);
    b.orders({0});
    b.sample(1, square("loud", 2000, 64, 0, 2000));
    b.cell(0, 0, 3, 0, 0, 0xF, 0x7D);
    b.cell(0, 0, 0, 1, c2, 0xC, 0x20);
    b.cell(0, 8, 0, 0, e2, c.command, c.param);
    const bytes song = b.bytes();
    const fix_result r = fix_song(song);
    ASSERT_TRUE(r.error.empty()) << r.error;
    const std::optional<std::vector<double>> theirs = test_support::openmpt_levels(song, 0.12, 2.4);
    if (!theirs) GTEST_SKIP() << "no libopenmpt";
    const std::vector<double> ours = handheld_levels(r.bytes, 0.12, 2.4);
    ASSERT_GE(ours.size(), 16u);
    ASSERT_GE(theirs->size(), 16u);
    auto mean = [](const std::vector<double>& v, size_t from, size_t to) {
      double sum = 0;
      for (size_t i = from; i < to; ++i) sum += v[i];
      return sum / static_cast<double>(to - from);
    };
    const double tracker_step = mean(*theirs, 9, 16) - mean(*theirs, 2, 8);
    const double handheld_step = mean(ours, 9, 16) - mean(ours, 2, 8);
    EXPECT_NEAR(handheld_step, tracker_step, 1.0) << "dB from before the note to after it";
  }
}

// The handheld's length of a fixed song: the end rule's, from the engine.
double handheld_seconds(const bytes& song) {
  modhost::song_opening o = modhost::open_song_bytes(song, layout_options{});
  EXPECT_TRUE(o.session) << o.error;
  if (!o.session) return 0;
  return modhost::handheld_length(*o.session->host, 44100).seconds;
}

double tracker_seconds(const bytes& song, std::optional<tracker_timing> timing = std::nullopt) {
  return walk_song(song, signature_rule::known_only, 1800, timing).tracker.seconds;
}

TEST(Fix, TheHandheldPlaysTheFixedSongAsLongAsATrackerTheOriginal) {
  // D32 and D10 go to rows 32 and 10; EE3 holds a row four times.
  module_builder b = song_base();
  b.add_pattern();
  b.orders({0, 1, 2});
  b.cell(0, 0, 0, 1, c2, 0xD, 0x32);
  b.cell(1, 40, 1, 1, c2, 0xE, 0xE3);
  b.cell(1, 50, 0, 1, c2, 0xD, 0x10);
  const bytes song = b.bytes();
  const fix_result r = fix_song(song);
  const double tick = 2.5 / 125;
  EXPECT_NEAR(handheld_seconds(r.bytes), tracker_seconds(song), tick);
  EXPECT_GT(std::fabs(handheld_seconds(song) - tracker_seconds(song)), 1.0);

  // Vertical-blank speeds: F40 (64 ticks of 20 ms), then F05 and F45.
  module_builder v = song_base();
  v.cell(0, 0, 3, 0, 0, 0, 0);
  v.cell(0, 0, 0, 1, c2, 0xF, 0x40);
  v.cell(0, 20, 0, 1, c2, 0xF, 0x05);
  v.cell(1, 0, 0, 1, c2, 0xF, 0x45);
  const bytes slow = v.bytes();
  fix_settings vblank;
  vblank.timing = tracker_timing::vblank;
  const fix_result f = fix_song(slow, vblank);
  ASSERT_FALSE(f.mended.empty());
  const double original = tracker_seconds(slow, tracker_timing::vblank);
  EXPECT_NEAR(handheld_seconds(f.bytes), original, 0.005 * original);
  // The speed below 32 plays at tempo 125 again, and so does the song's start.
  EXPECT_EQ(cell_at(f.bytes, 4, 0, 20, 1), (cell_value{0, 0, 0xF, 0x7D}));
  expect_settled(f.bytes);
}

TEST(Fix, TakesVerticalBlankTimingWhereCheckGuessesIt) {
  // F1F then F20 read as speed and tempo last 10:20 (2.42 s a row); as
  // speeds of 20 ms ticks 2:45: a song written for vertical-blank timing.
  module_builder b(4, 4);
  b.orders({0, 1, 2, 3});
  b.sample(1, square("one", 2000, 64, 0, 2000));
  b.cell(0, 0, 0, 1, c2, 0xF, 0x1F);
  b.cell(0, 1, 0, 1, c2, 0xF, 0x20);
  const bytes song = b.bytes();
  const fix_result r = fix_song(song);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.timing.timing, tracker_timing::vblank) << r.timing.reason;
  const cell_value written = cell_at(r.bytes, 4, 0, 1, 0);
  EXPECT_EQ(written.command, 0xFu);
  EXPECT_LE(written.param, 31u);  // the speed, and the tempo beside it
  const double original = tracker_seconds(song);
  EXPECT_NEAR(handheld_seconds(r.bytes), original, 0.005 * original);
  EXPECT_TRUE(mentions(check_messages(song), "Fxy from F20 up"));
  EXPECT_FALSE(mentions(check_messages(r.bytes), "Fxy from F20 up"));
  expect_settled(r.bytes);
}

TEST(Fix, AFileEndingWithinAHeldRow) {
  // EE1 and D05 on the last row, the file cut after those two cells: the
  // row's other cells are not there to read or write.
  module_builder b = song_base();
  b.orders({0});
  b.cell(0, 63, 0, 1, c2, 0xE, 0xE1);
  b.cell(0, 63, 1, 0, 0, 0xD, 0x05);
  bytes song = b.bytes();
  song.resize(1084 + 63 * 16 + 8);
  const fix_result r = fix_song(song);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.bytes.size(), song.size());
  EXPECT_EQ(cell_at(r.bytes, 4, 0, 63, 0).command, 0xFu);  // held as a speed
  EXPECT_EQ(fix_song(r.bytes).bytes, r.bytes);
}

TEST(Fix, LeavesWhatTheEngineCannotSayAndSaysWhy) {
  struct left_case {
    const char* name;
    std::function<void(module_builder&)> write;
    uint32_t pattern, row, channel;  // the cell left as it was
    const char* why;
    std::optional<tracker_timing> timing = std::nullopt;
  };
  const left_case cases[] = {
      {"EEx past speed 31 under vertical-blank timing", [](module_builder& b) {
         b.cell(0, 0, 3, 0, 0, 0, 0);
         b.cell(0, 1, 0, 1, c2, 0xE, 0xEF);
       }, 0, 1, 0, "more than speed 31", tracker_timing::vblank},
      {"EEx with D to row 63, which a tracker skips to the next pattern", [](module_builder& b) {
         b.cell(0, 1, 0, 1, c2, 0xE, 0xE1);
         b.cell(0, 1, 1, 0, 0, 0xD, 0x63);
       }, 0, 1, 0, "row 63"},
      {"EEx with D then B", [](module_builder& b) {
         b.cell(0, 1, 0, 1, c2, 0xE, 0xE1);
         b.cell(0, 1, 1, 0, 0, 0xD, 0x05);
         b.cell(0, 1, 2, 0, 0, 0xB, 0x01);
       }, 0, 1, 0, "D then B"},
      {"B then D back into a position the song has played", [](module_builder& b) {
         b.cell(1, 20, 0, 1, c2, 0xB, 0x00);
         b.cell(1, 20, 1, 0, 0, 0xD, 0x30);
       }, 1, 20, 0, "goes back into position 0"},
      {"a D elsewhere in a song whose B then D stays, the D beside it decimal", [](module_builder& b) {
         b.cell(1, 40, 0, 1, c2, 0xB, 0x00);
         b.cell(1, 40, 1, 0, 0, 0xD, 0x30);
         b.cell(0, 10, 1, 0, 0, 0xD, 0x32);
       }, 0, 10, 1, "no D of the song is rewritten"},
      {"5xy with a note at another volume than the sample's", [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0xC, 0x20);
         b.cell(0, 2, 0, 0, e2, 0x5, 0x00);
       }, 0, 2, 0, "300 would glide"},
      {"a note at another volume, its cell's command busy", [](module_builder& b) {
         b.cell(0, 0, 0, 1, c2, 0xC, 0x20);
         b.cell(0, 2, 0, 0, e2, 0x4, 0x44);
       }, 0, 2, 0, "no room for a C"},
      {"a vertical-blank speed above 121", [](module_builder& b) {
         b.cell(0, 0, 3, 0, 0, 0, 0);
         b.cell(0, 0, 0, 1, c2, 0xF, 0x80);
       }, 0, 0, 0, "above 121", tracker_timing::vblank},
      {"a note before any sample", [](module_builder& b) { b.cell(0, 2, 1, 0, c2, 0, 0); }, 0, 2, 1,
       "no sample was set"},
      {"a note the ways into disagree on", [](module_builder& b) {
         b.add_pattern();
         b.orders({0, 1, 2, 1});
         b.cell(0, 0, 0, 1, c2, 0, 0);
         b.cell(2, 0, 0, 2, c2, 0, 0);
         b.cell(1, 8, 0, 0, e2, 0, 0);
       }, 1, 8, 0, "different samples"},
      {"D without an empty slot for the mark", [](module_builder& b) {
         for (uint32_t i = 3; i <= 31; ++i) b.sample(i, square("s" + std::to_string(i), 64, 64));
         b.cell(0, 0, 0, 1, c2, 0xD, 0x32);
       }, 0, 0, 0, "no empty sample slot"},
  };
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.name);
    module_builder b = song_base();
    c.write(b);
    const bytes song = b.bytes();
    fix_settings settings;
    settings.timing = c.timing;
    const fix_result r = fix_song(song, settings);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(cell_at(r.bytes, 4, c.pattern, c.row, c.channel), cell_at(song, 4, c.pattern, c.row, c.channel));
    bool told = false;
    for (const finding& f : r.left) {
      for (const cell_place& p : f.cells) {
        told = told || (f.message.find(c.why) != std::string::npos && p.pattern == c.pattern && p.row == c.row &&
                        p.channel == c.channel + 1);
      }
    }
    EXPECT_TRUE(told);
  }
}

TEST(Fix, SignsTheEightChannelMkFileAndUnpacksAdpcmSamples) {
  module_builder eight = song_base(8);
  eight.signature("M.K.");
  eight.header()[951] = 0;
  eight.sample(2, square("two", 2000, 64, 0, 2000));  // as that tracker writes every sample
  const fix_result r = fix_song(eight.bytes());
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + 1080, 4), "8CHN");
  EXPECT_EQ(r.bytes.size(), eight.bytes().size());
  EXPECT_FALSE(mentions(check_messages(r.bytes), "8-channel song under the signature M.K."));
  expect_settled(r.bytes);

  // Sample 1 packed, 10 bytes: the mark, 16 deltas, then indices, the low
  // nibble first; the file ends at its packed size and sample 2 after it.
  std::vector<int8_t> packed = {'A', 'D', 'P', 'C', 'M', 0, 1, 2, 3, -1, -2, -3, 10, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int pair : {0x21, 0x43, 0x56, 0x07, 0x01}) packed.push_back(static_cast<int8_t>(pair));
  module_builder b = song_base();
  b.sample(1, sample_fields{"packed", 0, 0, 64, 0, 0, 0, 0, packed});
  b.sample(2, sample_fields{"plain", 0, 0, 64, 0, 0, 0, 0, {5, 6, 7, 8}});
  bytes song = b.bytes();
  format::put_be16(song.data() + 20 + 22, 5);  // 10 bytes announced, unpacked
  EXPECT_TRUE(mentions(check_messages(song), "ADPCM"));
  const fix_result u = fix_song(song);
  ASSERT_TRUE(u.error.empty()) << u.error;
  const size_t data = 1084 + 2 * 1024;
  const bytes expected = {1, 3, 6, 5, 2, 0, 10, 10, 11, 11, 5, 6, 7, 8};
  EXPECT_EQ(bytes(u.bytes.begin() + data, u.bytes.end()), expected);
  EXPECT_FALSE(mentions(check_messages(u.bytes), "ADPCM"));
  expect_settled(u.bytes);
}

// A song of about 1,000,000 bytes: samples 1 to 7 of 131,070 bytes and
// sample 8 of `last` bytes, packed by ModPlug's ADPCM when asked, with a C50
// for fix to mend.
bytes near_the_limit(uint32_t last, bool packed) {
  module_builder b(4, 1);
  b.orders({0});
  b.cell(0, 0, 0, 1, c2, 0xC, 0x50);
  for (uint32_t i = 1; i <= 7; ++i) b.sample(i, square("big", 131070));
  std::vector<int8_t> data(last, 3);
  if (packed) {
    data = {'A', 'D', 'P', 'C', 'M', 0, 1, 2, 3, -1, -2, -3, 10, 0, 0, 0, 0, 0, 0, 0, 0};
    data.resize(21 + (last + 1) / 2, 0x21);
  }
  b.sample(8, sample_fields{"last", 0, 0, 64, 0, 0, 0, 0, data});
  bytes song = b.bytes();
  format::put_be16(song.data() + 42 + 30 * 7, static_cast<uint16_t>(last / 2));
  return song;
}

bytes as_database(const bytes& module) {
  conversion::database_output db;
  EXPECT_EQ(conversion::module_to_database(module, "song.mod", conversion::long_names::cut, db),
            conversion::failure::none);
  bytes database(db.size);
  conversion::join_pieces(db.pieces, database.data());
  return database;
}

// The file fix writes is held to the converters' 1,000,000 bytes as what it
// is: a packed sample whose module would fit unpacked stays packed in a song
// database, which is larger than its module; a result over the limit names
// the converter that refuses it (mod2pdb a module, pdb2mod a database).
TEST(Fix, TheFileItWritesIsHeldToTheConvertersLimitAsWhatItIs) {
  const bytes packed = near_the_limit(80202, true);  // 999,800 bytes unpacked
  const fix_result module = fix_song(packed);
  ASSERT_TRUE(module.error.empty()) << module.error;
  EXPECT_EQ(module.bytes.size(), 999800u);
  EXPECT_TRUE(mentions(finding_messages(module.mended), "unpacked to 80,202 bytes"));

  const bytes database = as_database(packed);
  ASSERT_LE(database.size(), converter_file_limit);
  const fix_result held = fix_song(database);
  ASSERT_TRUE(held.error.empty()) << held.error;
  EXPECT_EQ(held.source, song_source::song_database);
  EXPECT_LE(held.bytes.size(), converter_file_limit);
  EXPECT_FALSE(mentions(finding_messages(held.mended), "unpacked"));
  EXPECT_TRUE(mentions(finding_messages(held.left), "so it stays packed"));

  const bytes over = near_the_limit(80700, false);  // a module of 1,000,298 bytes
  const struct {
    bytes song;
    const char* refuses;
  } cases[] = {{over, "mod2pdb will not convert it"}, {as_database(over), "pdb2mod will not convert it"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuses);
    const fix_result r = fix_song(c.song);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_GT(r.bytes.size(), converter_file_limit);
    EXPECT_TRUE(mentions(finding_messages(r.left), c.refuses));
  }
}

TEST(Fix, ASongDatabaseGivesASongDatabase) {
  module_builder b = song_base();
  b.cell(0, 0, 0, 1, c2, 0xC, 0x50);
  const bytes module = b.bytes();
  conversion::database_output db;
  ASSERT_EQ(conversion::module_to_database(module, "song.mod", conversion::long_names::cut, db),
            conversion::failure::none);
  bytes database(db.size);
  conversion::join_pieces(db.pieces, database.data());
  const fix_result r = fix_song(database);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.source, song_source::song_database);
  conversion::module_output back;
  ASSERT_EQ(conversion::database_to_module(r.bytes, back), conversion::failure::none);
  EXPECT_STREQ(back.name, "song.mod");
  bytes fixed(back.size);
  conversion::join_pieces(back.parts(), fixed.data());
  EXPECT_EQ(fixed, fix_song(module).bytes);
}

TEST(Fix, RealModulesGoThroughAndSettle) {
  const std::string folder = shared_module("");
  if (folder.empty()) GTEST_SKIP() << "no ../shared/modules";
  int fixed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".mod") continue;
    SCOPED_TRACE(entry.path().string());
    const bytes song = read_file(entry.path().string());
    const fix_result r = fix_song(song);
    if (!r.error.empty()) continue;  // not a song: told, not fixed
    ++fixed;
    conversion::database_output db;
    const bool converts = conversion::module_to_database(song, "song.mod", conversion::long_names::cut, db) ==
                          conversion::failure::none;
    expect_settled(r.bytes, converts);
    // Never less time in step than before; the fixed song's check reads it
    // as the tracker read the original (its marks), so its tracker length
    // is the original's.
    EXPECT_GE(r.in_step_after + 1e-9, r.in_step_before);
    const song_walks was = walk_song(song, signature_rule::known_only, 1800);
    const song_walks now = walk_song(r.bytes, signature_rule::known_only, 1800);
    EXPECT_NEAR(now.tracker.seconds, was.tracker.seconds, 0.003 * was.tracker.seconds + 0.02);
    // A 4-channel song whose trailing bytes happen to fit 8 channels keeps
    // its signature; its loops, unrolled, play in step for longer.
    if (entry.path().filename() == "ponylips.mod") {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + 1080, 4), "M.K.");
      EXPECT_EQ(now.song->num_channels, 4u);
      EXPECT_GT(r.in_step_after, r.in_step_before + 30);
      expect_in_step(song, r.bytes);  // to its end, and against libopenmpt
    }
    fix_settings vblank;  // read as vertical-blank timing, whatever the guess
    vblank.timing = tracker_timing::vblank;
    EXPECT_TRUE(fix_song(song, vblank).error.empty());
  }
  EXPECT_GT(fixed, 0);
}

TEST(FixTool, WritesBesideTheSongAndNeverOverAFile) {
  temp_folder dir;
  module_builder b = song_base();
  b.cell(0, 0, 0, 1, c2, 0xC, 0x50);
  write_file(dir.file("song.mod"), b.bytes());

  run_result dry = run_modhost({"fix", "song.mod", "--dry-run"}, dir.path().string());
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("song.fixed.mod")));

  run_result r = run_modhost({"fix", "song.mod"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Cxy above C40"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.file("song.fixed.mod")), fix_song(b.bytes()).bytes);

  write_file(dir.file("song.fixed.mod"), {1, 2, 3});
  run_result kept = run_modhost({"fix", "song.mod"}, dir.path().string());
  EXPECT_NE(kept.err.find("exists, skipped"), std::string::npos) << kept.err;
  EXPECT_EQ(read_file(dir.file("song.fixed.mod")), (bytes{1, 2, 3}));
  run_result forced = run_modhost({"fix", "song.mod", "--force"}, dir.path().string());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(dir.file("song.fixed.mod")), fix_song(b.bytes()).bytes);

  run_result onto = run_modhost({"fix", "song.mod", "-o", "song.mod", "--force"}, dir.path().string());
  EXPECT_EQ(onto.status, 2);
  EXPECT_EQ(read_file(dir.file("song.mod")), b.bytes());

  run_result bad = run_modhost({"fix", "song.mod", "--timing", "pal"}, dir.path().string());
  EXPECT_EQ(bad.status, 2);
}

TEST(FixTool, JsonHasOneObjectForEverySong) {
  temp_folder dir;
  module_builder b = song_base();
  b.cell(0, 0, 0, 1, c2, 0xD, 0x32);
  write_file(dir.file("song.mod"), b.bytes());
  write_file(dir.file("junk.mod"), bytes(100, 7));
  run_result r = run_modhost({"fix", "song.mod", "junk.mod", "-o", "out/", "--json"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["output"], "out/song.fixed.mod");
  EXPECT_EQ(j[0]["written"], true);
  EXPECT_EQ(j[0]["mended"][0]["order"], 0);
  EXPECT_EQ(j[0]["mended"][0]["channel"], 1);
  EXPECT_EQ(j[0]["mended"][0]["command"], 13);
  EXPECT_EQ(j[0]["mended"][0]["parameter"], 0x32);
  EXPECT_TRUE(j[1]["error"].is_string());
  EXPECT_TRUE(j[1]["mended"].is_null());
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/song.fixed.mod")));
}

}  // namespace
