// Where a render without --seconds ends: at the row where the song comes
// back to an order position it has already played (the --loops-th time), at
// the end of the tick in which a row sets speed 0, or at the cap; the echo
// tail after it; and the fade over its last seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine_host.h"
#include "open_song.h"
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
  cases.push_back({"a later start ends where the song ends", song_of({0, 1, 2}, 3),
                   {"--order", "1"}, 2 * pattern});
  {
    module_builder m = song_of({0, 1, 2, 3}, 4);
    m.cell(3, 63, 1, 0, 0, 11, 1);  // B01 on the last row: the song loops from position 1
    cases.push_back({"a later start after the loop point ends at the loop", m, {"--order", "2"}, 2 * pattern});
    cases.push_back({"a start at the loop point plays the loop once", m, {"--order", "1"}, 3 * pattern});
  }
  cases.push_back({"the echo rings out for its ticks", song_of({0}, 1), {"--echo", "3:100"},
                   pattern + 3 * tick});
  {
    module_builder m = song_of({0, 1}, 2);
    m.cell(0, 2, 3, 0, 0, 15, 0);  // F00 on row 2: no row comes again
    cases.push_back({"speed 0 ends the song with the tick of its row", m, {}, 2 * row + tick});
    cases.push_back({"the echo rings out after speed 0", m, {"--echo", "3:100"}, 2 * row + 4 * tick});
    cases.push_back({"speed 0 ends the song whatever the loops", m, {"--loops", "0"}, 2 * row + tick});
  }
  {
    module_builder m = song_of({0, 1}, 2);
    m.cell(0, 0, 3, 0, 0, 15, 250);  // tempo 250 in position 0, 125 in position 1: the row
    m.cell(1, 0, 3, 0, 0, 15, 125);  // read at the return times the echo tail
    cases.push_back({"the tail takes the tick length of the return row", m, {"--echo", "2:0"},
                     64 * 6 * 441 + pattern + 2 * 441});
  }
  cases.push_back({"two loops of one position", song_of({0}, 1), {"--loops", "2"}, 2 * pattern});
  {
    module_builder m = song_of({0, 1, 2}, 3);
    m.cell(2, 63, 1, 0, 0, 11, 1);  // B01 on the last row: the song loops from position 1
    cases.push_back({"the first loop plays every position", m, {}, 3 * pattern});
    cases.push_back({"later loops play from the return point", m, {"--loops", "3"}, 7 * pattern});
    cases.push_back({"a fade leaves the length alone", m, {"--fade", "2"}, 3 * pattern});
  }
  return cases;
}

TEST(ModhostEndRule, RenderStopsWhereTheSongComesBack) {
  temp_folder dir;
  for (const auto& c : end_cases()) {
    write_file(dir.file("song.mod"), c.song.bytes());
    std::vector<std::string> args{"render", "song.mod", "-o", "out.raw", "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run_result r = run_modhost(args, dir.path());
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(dir.file("out.raw")).size() / 4, c.frames) << c.what;
  }
}

TEST(ModhostEndRule, InfoReportsTheSpeedZeroEnd) {
  temp_folder dir;
  module_builder m = song_of({0}, 1);
  m.cell(0, 2, 3, 0, 0, 15, 0);
  write_file(dir.file("song.mod"), m.bytes());
  run_result r = run_modhost({"info", "song.mod", "--json"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  double seconds = std::stod(r.out.substr(r.out.find("\"duration_seconds\": ") + 20));
  EXPECT_NEAR(seconds, static_cast<double>(2 * row + tick) / 44100.0, 0.0005);
}

// Over the last S seconds master_volume falls in calls of 64 frames: within
// each call the output is the unfaded one times one gain, the gains fall
// call by call to nearly 0, and every frame before the fade is unchanged.
TEST(ModhostEndRule, FadeLowersTheVolumeCallByCall) {
  temp_folder dir;
  write_file(dir.file("song.mod"), song_of({0, 1}, 2).bytes());
  ASSERT_EQ(run_modhost({"render", "song.mod", "-o", "plain.raw"}, dir.path()).status, 0);
  ASSERT_EQ(run_modhost({"render", "song.mod", "-o", "faded.raw", "--fade", "0.5"}, dir.path()).status, 0);
  std::vector<int16_t> plain = raw_pcm(read_file(dir.file("plain.raw")));
  std::vector<int16_t> faded = raw_pcm(read_file(dir.file("faded.raw")));
  ASSERT_EQ(plain.size(), 2 * 2 * pattern);
  ASSERT_EQ(faded.size(), plain.size());
  const size_t fade = 22050, start = plain.size() / 2 - fade;
  const auto fade_at = static_cast<std::ptrdiff_t>(2 * start);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + fade_at, faded.begin()));
  ASSERT_TRUE(std::all_of(plain.begin(), plain.end(), [](int16_t v) { return std::abs(v) < 32765; }));
  ASSERT_TRUE(std::any_of(plain.begin() + fade_at, plain.end(), [](int16_t v) { return std::abs(v) > 1000; }));

  int last_gain = 256;
  for (size_t call = start; call < start + fade; call += 64) {
    int gain = -1;
    for (int g = last_gain; g >= 0 && gain < 0; --g) {
      bool fits = true;
      for (size_t i = 2 * call; i < 2 * std::min(call + 64, start + fade) && fits; ++i) {
        fits = faded[i] == static_cast<int16_t>((plain[i] * g) >> 8);
      }
      if (fits) gain = g;
    }
    ASSERT_GE(gain, 0) << "no single gain for the call at frame " << call;
    if (call == start) {
      EXPECT_GE(gain, 250);
    }
    last_gain = gain;
  }
  EXPECT_LE(last_gain, 1);
}

}  // namespace
