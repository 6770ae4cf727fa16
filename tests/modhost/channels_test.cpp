// --mute, --solo and --stems: the host silences channels through their pan
// gains, output and echo send alike, and leaves the engine as it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "test_support.h"

namespace {

using namespace testing_support;

// Four channels, each its own looped sample and note, the samples sending to
// the echo; only the channels in keep get their cells.
std::vector<uint8_t> quartet(const std::set<int>& keep = {0, 1, 2, 3}) {
  module_builder m(4, 0);
  m.add_pattern();
  const int periods[] = {428, 339, 285, 214};
  for (int c = 0; c < 4; ++c) {
    std::string name = "voice " + std::to_string(c + 1);
    name.resize(21, ' ');
    name += static_cast<char>(8 * (c + 1));  // echo level
    m.sample(c + 1, square(name, 256u * static_cast<uint32_t>(c + 2), static_cast<uint32_t>(40 + 8 * c), 0,
                           256u * static_cast<uint32_t>(c + 2)));
    if (keep.count(c)) {
      for (int row = 0; row < 64; row += 16) m.cell(0, row + 2 * c, c, c + 1, periods[c], 0, 0);
    }
  }
  return m.bytes();
}

std::vector<int16_t> render(const temp_folder& dir, const std::string& song, std::vector<std::string> extra) {
  std::vector<std::string> args{"render", song, "-o", "out.raw", "--force", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  run_result r = run_modhost(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return raw_pcm(read_file(dir.file("out.raw")));
}

TEST(ModhostChannels, MutedChannelsSoundAsIfTheyHadNoNotes) {
  temp_folder dir;
  write_file(dir.file("all.mod"), quartet());
  struct mute_case {
    std::vector<std::string> options;
    std::set<int> sounding;
  } cases[] = {
      {{"--solo", "2"}, {1}},
      {{"--mute", "1,3"}, {1, 3}},
      {{"--solo", "1,2", "--mute", "2"}, {0}},
      {{"--mute", "4", "--echo", "4:160"}, {0, 1, 2}},  // the echo hears only the others
      {{"--solo", "3", "--echo", "2:200"}, {2}},
  };
  for (const auto& c : cases) {
    write_file(dir.file("some.mod"), quartet(c.sounding));
    std::vector<std::string> echo;
    auto at = std::find(c.options.begin(), c.options.end(), "--echo");
    if (at != c.options.end()) echo = {at[0], at[1]};
    std::vector<int16_t> muted = render(dir, "all.mod", c.options);
    std::vector<int16_t> without = render(dir, "some.mod", echo);
    ASSERT_FALSE(muted.empty());
    EXPECT_TRUE(std::any_of(muted.begin(), muted.end(), [](int16_t v) { return v != 0; }));
    EXPECT_EQ(muted, without) << c.options[0] << " " << c.options[1];
  }
}

// Each stem is the song with one channel sounding; without the echo, the
// stems summed come within one unit per stem of the full render wherever
// neither it nor a stem clipped (the output stage rounds each stem on its
// own).
TEST(ModhostChannels, StemsSumToTheFullRender) {
  temp_folder dir;
  write_file(dir.file("song.mod"), quartet());
  struct stem_case {
    std::vector<std::string> options;
    std::vector<int> stems;  // channel numbers from 1
  } cases[] = {
      {{}, {1, 2, 3, 4}},
      {{"--mute", "2"}, {1, 3, 4}},
      {{"--volume", "450"}, {1, 2, 3, 4}},  // loud enough to clip in places
  };
  for (const auto& c : cases) {
    std::vector<int16_t> full = render(dir, "song.mod", c.options);
    std::vector<std::string> args{"render", "song.mod", "--stems", "-o", "stems/", "--force", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run_result r = run_modhost(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("stems"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int s : c.stems) expected.push_back("song.ch" + std::to_string(s) + ".wav");
    EXPECT_EQ(names, expected);

    std::vector<int32_t> sum(full.size(), 0);
    std::vector<bool> cut(full.size(), false);  // clipped in the full render or in a stem
    for (size_t i = 0; i < full.size(); ++i) cut[i] = std::abs(full[i]) >= 32765;
    for (int s : c.stems) {
      std::vector<int16_t> stem = read_pcm(dir.file("stems/song.ch" + std::to_string(s) + ".wav"));
      ASSERT_EQ(stem.size(), full.size());
      EXPECT_TRUE(std::any_of(stem.begin(), stem.end(), [](int16_t v) { return v != 0; })) << s;
      std::vector<std::string> solo{"--solo", std::to_string(s)};
      solo.insert(solo.end(), c.options.begin(), c.options.end());
      EXPECT_EQ(stem, render(dir, "song.mod", solo)) << "stem " << s;
      for (size_t i = 0; i < stem.size(); ++i) {
        sum[i] += stem[i];
        cut[i] = cut[i] || std::abs(stem[i]) >= 32765;
      }
    }
    size_t compared = 0, clipped = 0;
    for (size_t i = 0; i < full.size(); ++i) {
      if (cut[i]) {
        ++clipped;
        continue;
      }
      ++compared;
      ASSERT_LE(std::abs(sum[i] - full[i]), static_cast<int>(c.stems.size())) << "value " << i;
    }
    EXPECT_GT(compared, full.size() / 2);
    if (c.options.size() == 2 && c.options[0] == "--volume") {
      EXPECT_GT(clipped, 0u);
    }
    std::filesystem::remove_all(dir.file("stems"));
  }
}

}  // namespace
