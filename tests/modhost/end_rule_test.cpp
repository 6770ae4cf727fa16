// Where a render without --seconds ends: at the row where the song first
// comes back to an order position it has already played, with the echo tail
// after it, or at the cap.

#include <gtest/gtest.h>

#include "engine_host.h"
#include "song_session.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// At 44100 Hz, speed 6 and tempo 125 a tick is exactly 882 frames.
constexpr uint64_t tick = 882;
constexpr uint64_t row = 6 * tick;
constexpr uint64_t pattern = 64 * row;

module_builder song_of(const std::vector<uint8_t>& orders, int patterns) {
  module_builder m(4, 0);
  for (int p = 0; p < patterns; ++p) m.add_pattern();
  m.orders(orders);
  m.sample(1, square("tone", 512, 64, 0, 512));
  for (int p = 0; p < patterns; ++p) m.cell(p, 0, 0, 1, 428, 0, 0);
  return m;
}

struct end_case {
  const char* what;
  module_builder song;
  std::vector<std::string> options;
  uint64_t frames;
};

std::vector<end_case> end_cases() {
  std::vector<end_case> cases;
  cases.push_back({"one position comes back to itself", song_of({0}, 1), {}, pattern});
  cases.push_back({"two positions, then back to the first", song_of({0, 1}, 2), {}, 2 * pattern});
  cases.push_back({"a pattern played twice in a row is two positions", song_of({0, 0}, 1), {}, 2 * pattern});
  cases.push_back({"the third position repeats the first pattern", song_of({0, 1, 0}, 2), {}, 3 * pattern});
  {
    module_builder m = song_of({0, 1, 2}, 3);
    m.cell(1, 0, 1, 0, 0, 11, 0);  // B00 on the first row of position 1
    cases.push_back({"a jump back ends the song after the jumping row", m, {}, pattern + row});
  }
  {
    module_builder m = song_of({0, 1}, 2);
    m.cell(0, 10, 2, 0, 0, 13, 0x20);  // D20 on row 10: position 1 from row 32
    cases.push_back({"a break goes on into the next position", m, {}, 11 * row + 32 * row});
  }
  {
    module_builder m = song_of({0}, 1);
    m.cell(0, 0, 3, 0, 0, 15, 3);  // speed 3
    cases.push_back({"a speed change", m, {}, 64 * 3 * tick});
  }
  {
    module_builder m = song_of({0}, 1);
    m.cell(0, 0, 3, 0, 0, 15, 250);  // tempo 250: 441-frame ticks
    cases.push_back({"a tempo change", m, {}, 64 * 6 * 441});
  }
  cases.push_back({"pattern mode ends when the pattern starts over", song_of({0, 1}, 2),
                   {"--mode", "pattern"}, pattern});
  cases.push_back({"a later start still plays the positions before it", song_of({0, 1}, 2),
                   {"--order", "1"}, 2 * pattern});
  cases.push_back({"the echo rings out for its ticks", song_of({0}, 1), {"--echo", "3:100"},
                   pattern + 3 * tick});
  return cases;
}

TEST(ModhostEndRule, RenderStopsWhereTheSongComesBack) {
  temp_folder dir;
  for (const auto& c : end_cases()) {
    write_file(dir.file("song.mod"), c.song.bytes());
    std::vector<std::string> args{"render", "song.mod", "-o", "out.raw"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run_result r = run_modhost(args, dir.path());
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(dir.file("out.raw")).size() / 4, c.frames) << c.what;
  }
}

TEST(ModhostEndRule, SearchLeavesTheEngineWhereItWas) {
  temp_folder dir;
  write_file(dir.file("song.mod"), song_of({0, 1}, 2).bytes());
  modhost::song_session s = modhost::open_song(dir.file("song.mod"), layout_options{});
  std::vector<uint8_t> before = s.host->snapshot();
  EXPECT_EQ(modhost::find_song_end(*s.host, 1u << 30), 2 * pattern);
  EXPECT_EQ(s.host->snapshot(), before);
  // A cap that comes first wins.
  EXPECT_EQ(modhost::find_song_end(*s.host, pattern / 2), pattern / 2);
}

TEST(ModhostEndRule, SpeedZeroNeverComesBackSoTheCapHolds) {
  temp_folder dir;
  module_builder m = song_of({0}, 1);
  m.cell(0, 2, 3, 0, 0, 15, 0);  // F00 on row 2: no row comes again
  write_file(dir.file("song.mod"), m.bytes());
  modhost::song_session s = modhost::open_song(dir.file("song.mod"), layout_options{});
  EXPECT_EQ(modhost::find_song_end(*s.host, 30ull * 60 * 44100), 30ull * 60 * 44100);
}

}  // namespace
