// Songs of random cells, wild header bytes and odd starting positions: the
// engine keeps every read inside the tables, writes nothing but its records,
// never touches the song data and always returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "song_fixture.h"

namespace {

using song_test::module_builder;
using song_test::song_player;

TEST(SongRobustness, RandomSongsStayInsideTheirTables) {
  std::mt19937 rng(20261221);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint32_t channels = round % 3 == 0 ? 8 : round % 3 == 1 ? 6 : 4;
    module_builder m(channels, 3);
    m.orders({0, 1, 2, static_cast<uint8_t>(below(3))});
    for (uint32_t s = 1; s <= 31; s += 1 + below(4)) {
      m.sample(s, {.name = below(2) ? "@ASDCRW" : "x",
                   .length = 2 * below(400),
                   .finetune = below(16),
                   .volume = below(80),
                   .loop_start = 2 * below(300),
                   .loop_len = 2 * below(300),
                   .name21 = static_cast<uint8_t>(below(40)),
                   .fill = static_cast<int8_t>(below(256))});
    }
    for (uint32_t p = 0; p < 3; ++p)
      for (uint32_t r = 0; r < 64; ++r)
        for (uint32_t c = 0; c < channels; ++c)
          m.cell(p, r, c, below(40), below(4096), below(16), below(256));
    layout_options o;
    o.pattern_loop = round % 2 == 1;
    o.echo_ticks = round % 4 == 0 ? 2 : 0;
    o.echo_feedback = 200;
    song_player p(m.bytes(), o);

    // Bytes the engine's checks must cope with: finetune and volume bytes
    // beyond their ranges, note table entries above 59.
    for (uint32_t i = 0; i < 31; ++i) {
      uint8_t* h = p.memory().at(p.layout().sample_headers[i]);
      if (below(3) == 0) h[24] = static_cast<uint8_t>(below(256));
      if (below(3) == 0) h[25] = static_cast<uint8_t>(below(256));
    }
    for (int i = 0; i < 50; ++i) *p.memory().at(p.layout().note_table + below(4096)) = static_cast<uint8_t>(below(256));
    p.edit_state([&](player_state& s) {
      s.order_pos = static_cast<uint16_t>(below(3) == 0 ? below(65536) : below(4));
      s.row_offset = static_cast<uint16_t>(below(3) == 0 ? below(65536) : below(64 * channels));
      s.speed = static_cast<int32_t>(below(8));
      s.tick_len = static_cast<int32_t>(256 + below(1 << 18));
      s.tick_acc = static_cast<int32_t>(below(static_cast<uint32_t>(s.tick_len) + 2000));
    });

    const address_space space = p.memory().space();
    std::fill(space.scratch, space.scratch + space.scratch_size, uint8_t{0x5A});
    const uint32_t song_from = p.layout().song;
    const uint32_t song_to = p.layout().echo_buf != 0 ? p.layout().echo_buf : p.layout().end;
    const std::vector<uint8_t> song_before(p.memory().at(song_from), p.memory().at(song_to));

    for (uint32_t done = 0; done < 20000;) {
      const uint32_t n = 1 + below(3000);
      p.play(n);
      done += n;
    }
    EXPECT_TRUE(std::equal(song_before.begin(), song_before.end(), p.memory().at(song_from)))
        << "the song data changed";
    EXPECT_TRUE(std::all_of(space.scratch, space.scratch + space.scratch_size, [](uint8_t b) { return b == 0x5A; }))
        << "a write outside the laid-out song";
  }
}

}  // namespace
