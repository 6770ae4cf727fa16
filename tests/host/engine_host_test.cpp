// The engine driver: the tick boundaries it steps over and the end rule's
// search, on songs opened from their bytes.
#include <gtest/gtest.h>

#include <vector>

#include "engine_host.h"
#include "module_builder.h"
#include "song_session.h"

namespace {

using test_support::module_builder;

// At 44100 Hz, speed 6 and tempo 125 a tick is exactly 882 frames.
constexpr uint64_t pattern = 64 * 6 * 882;

module_builder song_of(const std::vector<uint8_t>& orders, int patterns) {
  module_builder m(4, 0);
  for (int p = 0; p < patterns; ++p) m.add_pattern();
  m.orders(orders);
  m.sample(1, {"tone", 512, 0, 64, 0, 512});
  for (int p = 0; p < patterns; ++p) m.cell(p, 0, 0, 1, 428, 0, 0);
  return m;
}

modhost::song_session opened(const module_builder& m, const layout_options& options = {}) {
  modhost::song_opening o = modhost::open_song_bytes(m.bytes(), options);
  if (!o.session) throw std::runtime_error(o.error);
  return std::move(*o.session);
}

TEST(EngineDriver, FramesToTheNextTickBoundary) {
  struct row {
    int32_t tick_acc, tick_len;
    uint32_t frames;
  } rows[] = {
      {0, 25600, 101},             // 100-frame ticks from 0: the boundary after frame 101
      {25600, 25600, 1},           // equal is not past: one frame more
      {25600 + 100, 25600, 1},     // past by less than 256
      {25600 + 300, 25600, 0},     // past by 256 or more: before any frame
      {225792 + 256, 225792, 0},   // a song's first row
      {256, 225792, 882},          // the ticks after it
  };
  for (const auto& r : rows) {
    modhost::song_clock c{r.tick_acc, r.tick_len, 1, 0, 0};
    EXPECT_EQ(modhost::frames_to_boundary(c), r.frames) << r.tick_acc << " " << r.tick_len;
  }
}

TEST(EngineDriver, SearchLeavesTheEngineWhereItWas) {
  modhost::song_session s = opened(song_of({0, 1}, 2));
  std::vector<uint8_t> before = s.host->snapshot();
  EXPECT_EQ(modhost::find_song_end(*s.host, 1u << 30), 2 * pattern);
  EXPECT_EQ(s.host->snapshot(), before);
  // A cap that comes first wins.
  EXPECT_EQ(modhost::find_song_end(*s.host, pattern / 2), pattern / 2);
}

TEST(EngineDriver, WithoutLoopsOnlyTheCapEndsIt) {
  modhost::song_session s = opened(song_of({0, 1}, 2));
  EXPECT_EQ(modhost::find_song_end(*s.host, 7 * pattern + 5, 0), 7 * pattern + 5);
}

TEST(EngineDriver, ALaterStartEndsWhereTheSongEnds) {
  layout_options later;
  later.start_order = 2;
  modhost::song_session s = opened(song_of({0, 1, 2, 3}, 4), later);
  EXPECT_EQ(modhost::find_song_end(*s.host, 1u << 30), 2 * pattern);
  // Two loops: to the end, then the whole song once more.
  EXPECT_EQ(modhost::find_song_end(*s.host, 1u << 30, 2), 6 * pattern);
}

TEST(EngineDriver, OpeningTellsWhyBytesAreNoSong) {
  const std::vector<uint8_t> short_file(100, 0);
  modhost::song_opening o = modhost::open_song_bytes(short_file, layout_options{});
  EXPECT_FALSE(o.session);
  EXPECT_EQ(o.failure, modhost::open_failure::not_a_song);
  layout_options fast;
  fast.sample_rate = 0;
  o = modhost::open_song_bytes(song_of({0}, 1).bytes(), fast);
  EXPECT_EQ(o.failure, modhost::open_failure::bad_options);
  EXPECT_FALSE(o.error.empty());
}

}  // namespace
