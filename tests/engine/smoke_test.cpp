/*
 * Checks that a call in mode 0 returns 0, overwrites the whole buffer with zeros and sets
 * callback_flag to 1.
 */
#include <gtest/gtest.h>

#include "arena.h"
#include "main_callback.h"
#include "records.h"

TEST(Smoke, IdleCallSetsFlag) {
  arena a(1 << 20);
  uint32_t st = a.allocate(sizeof(player_state));
  player_state s = song_start_state();
  s.mode = 0;
  store_player_state(a, st, s);
  int16_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(main_callback_in(a.space(), st, 0, buf, 4), 0);
  for (int16_t v : buf) EXPECT_EQ(v, 0);
  EXPECT_EQ(load_player_state(a, st).callback_flag, 1);
}
