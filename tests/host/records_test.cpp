// The host's record helpers (byte orders, the records at the start of a
// song) and its arena.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arena.h"
#include "convert.h"
#include "numbered_bytes.h"
#include "records.h"

namespace {

TEST(RecordHelpers, PlayerBlockFieldsLandInTheirByteOrders) {
  arena a(4096);
  const uint32_t at = a.allocate(sizeof(player_state));
  player_state s;
  std::memset(&s, 0, sizeof s);
  s.render_pos = 0x01020304;  // big-endian at all times
  s.tick_len = 0x0a0b0c0d;    // big-endian between calls
  s.playing = 0x1122;
  s.echo_pos = 0x21222324;    // little-endian
  s.num_channels = 0x3132;
  s.mode = -3;
  store_player_state(a, at, s);
  const struct {
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {60, {1, 2, 3, 4}},          {80, {0x0a, 0x0b, 0x0c, 0x0d}}, {160, {0x11, 0x22}},
      {28, {0x24, 0x23, 0x22, 0x21}}, {166, {0x32, 0x31}},         {230, {0xfd}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(a.at(at)[c.offset + i], c.bytes[i]) << "offset " << c.offset;
    }
  }
  const player_state back = load_player_state(a, at);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
}

TEST(RecordHelpers, PreviewKeepsItsEightFieldsBigEndian) {
  arena a(4096);
  const uint32_t at = a.allocate(sizeof(channel_state));
  const channel_state c = numbered<channel_state>();
  store_preview(a, at, c);
  channel_state engine_order;
  std::memcpy(&engine_order, a.at(at), sizeof engine_order);
  convert_channel(&engine_order);
  EXPECT_EQ(std::memcmp(&engine_order, &c, sizeof c), 0);
  const channel_state back = load_preview(a, at);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
  store_channel(a, at, c);
  EXPECT_EQ(std::memcmp(a.at(at), &c, sizeof c), 0);
}

TEST(RecordHelpers, SongStartValues) {
  const player_state s = song_start_state(44100);
  EXPECT_EQ(s.tick_len, 44100 * 6400 / 1250);
  EXPECT_EQ(s.tick_acc, s.tick_len + 256);
  EXPECT_EQ(s.capture_count, 60000);
  EXPECT_EQ(s.mode, 2);
  // Channels 0 and 3 of each four on the left.
  const struct {
    uint32_t channel, channels;
    uint16_t left, right;
  } pans[] = {{0, 4, 32, 8}, {1, 4, 8, 32}, {2, 4, 8, 32}, {3, 4, 32, 8}, {4, 8, 16, 4}, {5, 6, 5, 21}};
  for (const auto& p : pans) {
    const channel_state c = channel_start_record(p.channel, p.channels);
    EXPECT_EQ(c.vol_left, p.left) << p.channel << " of " << p.channels;
    EXPECT_EQ(c.vol_right, p.right) << p.channel << " of " << p.channels;
    EXPECT_EQ(c.res_shift, 1u);
  }
  // The ring fits the slowest tempo: 2 ticks of tempo 32 at 44100.
  EXPECT_EQ(echo_ring_bytes(44100, 2), 2u * ((44100u * 6400u / 320u) >> 8) + 0u);
  EXPECT_EQ(echo_ring_bytes(44100, 3) % 2, 0u);
}

TEST(Arena, HandsOutAlignedZeroedMemoryAndNeverAddressZero) {
  arena a(1 << 16);
  uint32_t last = 0;
  for (uint32_t alignment : {1u, 2u, 4u, 16u, 256u}) {
    const uint32_t at = a.allocate(3, alignment);
    EXPECT_NE(at, 0u);
    EXPECT_EQ(at % alignment, 0u);
    EXPECT_GT(at, last);
    last = at;
  }
  // Memory that the engine wrote before it was handed out comes back zeroed.
  const uint32_t next = a.used() + 64;
  a.at(next)[0] = 0x55;
  const uint32_t at = a.allocate(128, 64);
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(a.at(at)[i], 0) << i;
  const uint32_t top = a.used();
  EXPECT_EQ(a.allocate(1 << 16), 0u);
  EXPECT_EQ(a.allocate(4, 3), 0u);
  EXPECT_EQ(a.used(), top);
}

}  // namespace
