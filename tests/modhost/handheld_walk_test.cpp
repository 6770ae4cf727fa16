// The handheld's walk against the engine itself: the rows the walk lists,
// in its order, are the rows the engine reads, for songs whose B, D and F
// move the position in each of the engine's ways, and its length is the end
// rule's.

#include <gtest/gtest.h>

#include <cmath>

#include "engine_host.h"
#include "song_session.h"
#include "song_walk.h"
#include "test_support.h"

namespace {

using namespace testing_support;

struct position {
  uint32_t order, row;
  bool operator==(const position&) const = default;
};

// The rows the engine reads, in order, up to `count` of them: at each tick
// boundary whose count is 1 the engine reads the row its clock points at.
std::vector<position> engine_rows(const std::vector<uint8_t>& bytes, size_t count) {
  modhost::song_opening opened = modhost::open_song_bytes(bytes, layout_options{});
  EXPECT_TRUE(opened.session) << opened.error;
  if (!opened.session) return {};
  modhost::engine_host& host = *opened.session->host;
  const uint32_t channels = opened.session->song.num_channels;
  const uint32_t length = opened.session->song.song_length;
  std::vector<position> rows;
  std::vector<int16_t> buffer(2 * 65535);
  while (rows.size() < count) {
    const modhost::song_clock c = host.clock();
    if (c.tick_count == 1) {
      uint32_t order = c.order_pos < 128 ? c.order_pos : 0;
      uint32_t row = c.row_offset / channels;
      if (row >= 64) {
        row = 0;
        order = order + 1 < length ? order + 1 : 0;
      }
      rows.push_back({order, row});
    }
    uint32_t frames = modhost::frames_to_boundary(c);
    if (frames == 0) frames = 1;
    while (frames > 0) {
      const uint32_t piece = std::min<uint32_t>(frames, 65535);
      host.call(buffer.data(), piece);
      frames -= piece;
    }
    if (c.tick_count <= 0) break;
  }
  return rows;
}

TEST(HandheldWalk, ReadsTheRowsTheEngineReads) {
  struct walk_case {
    const char* what;
    std::vector<uint8_t> orders;
    std::vector<std::array<int, 4>> cells;  // row, channel, command, parameter in pattern 0
    walk_end end = walk_end::song_end;
  };
  const walk_case cases[] = {
      {"plain positions", {0, 1, 2}, {}},
      {"D as one number", {0, 1, 2}, {{20, 0, 13, 0x10}}},
      {"D past row 63", {0, 1, 2}, {{20, 0, 13, 0x70}}},
      {"B then D: the position after B's", {0, 1, 2, 1}, {{20, 0, 11, 1}, {20, 1, 13, 5}}},
      {"D then B: B's position, row 0", {0, 1, 2}, {{20, 0, 13, 5}, {20, 1, 11, 2}}},
      {"two D: two positions on", {0, 1, 2, 1}, {{20, 0, 13, 5}, {20, 1, 13, 6}}},
      {"B beyond the song's length, within the table", {0, 1}, {{20, 0, 11, 5}}},
      {"B to its own position: the end", {0, 1}, {{20, 0, 11, 0}}},
      {"D on the last row", {0, 1, 2}, {{63, 0, 13, 0x08}}},
      {"E6x and EEx do nothing", {0, 1}, {{4, 0, 14, 0x60}, {7, 0, 14, 0x62}, {9, 1, 14, 0xE3}}},
      {"speed and tempo", {0, 1}, {{0, 0, 15, 3}, {1, 1, 15, 0x50}, {30, 2, 15, 0x1F}}},
      {"F00 holds the song on its row", {0, 1}, {{12, 2, 15, 0}}, walk_end::stopped},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t patterns = *std::max_element(c.orders.begin(), c.orders.end()) + 1u;
    module_builder m(4, std::max<uint32_t>(patterns, 6));
    m.orders(c.orders);
    m.sample(1, square("tone", 1000, 64, 0, 1000));
    for (const auto& cell : c.cells) m.cell(0, cell[0], cell[1], 0, 0, cell[2], cell[3]);
    const std::vector<uint8_t> bytes = m.bytes();
    const parse_result parsed = parse_song(bytes);
    ASSERT_TRUE(parsed.song);
    const song_walk walk = walk_handheld(*parsed.song, 1800);
    EXPECT_EQ(walk.end, c.end);
    ASSERT_FALSE(walk.rows.empty());
    const std::vector<position> engine = engine_rows(bytes, walk.rows.size());
    ASSERT_EQ(engine.size(), walk.rows.size());
    for (size_t i = 0; i < engine.size(); ++i) {
      ASSERT_EQ(engine[i], (position{walk.rows[i].order, walk.rows[i].row})) << "row " << i << " of the walk";
      EXPECT_TRUE(walk.reaches(engine[i].order, engine[i].row));
    }
    // The length is the end rule's, to the rounding of a tick to frames.
    modhost::song_opening opened = modhost::open_song_bytes(bytes, layout_options{});
    ASSERT_TRUE(opened.session);
    const double frames = static_cast<double>(modhost::find_song_end(*opened.session->host, 1800 * 44100));
    EXPECT_NEAR(walk.seconds, frames / 44100, 0.01);
  }
}

}  // namespace
