// The host's song layout: reading modules and song databases, the sample
// headers, pattern and sample tables, the initial player block and channels.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "song_data.h"  // load_le16, load_le32: the song in memory as the engine reads it
#include "song_fixture.h"
#include "tables.h"

namespace {

using song_test::module_builder;
using song_test::sample_fields;
using song_test::song_player;
using song_test::put_be32;

module_builder two_sample_song() {
  module_builder m(4, 2);
  m.orders({0, 1, 0});
  m.sample(1, {.name = "@SC lead", .length = 200, .finetune = 3, .volume = 40, .loop_start = 100, .loop_len = 100});
  m.sample(3, {.name = "bass", .length = 64, .volume = 64});
  m.cell(0, 0, 0, 1, song_test::period_c2, 12, 32);
  m.cell(1, 63, 3, 3, song_test::period_a2, 0, 0);
  return m;
}

TEST(SongLayout, InitialPlayerStateAndPointers) {
  song_player p(two_sample_song().bytes());
  const song_layout& l = p.layout();
  const player_state s = p.state();
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.playing, 1);
  EXPECT_EQ(s.master_volume, 256);
  EXPECT_EQ(s.capture_count, 60000);
  EXPECT_EQ(s.sample_rate, 44100);
  EXPECT_EQ(s.speed, 6);
  EXPECT_EQ(s.tempo, 125);
  EXPECT_EQ(s.tick_len, 225792);
  EXPECT_EQ(s.tick_count, 1);
  EXPECT_EQ(s.tick_acc, 225792 + 256);
  EXPECT_EQ(s.order_pos, 0);
  EXPECT_EQ(s.row_offset, 0);
  EXPECT_EQ(s.echo_buf, 0u);
  EXPECT_EQ(s.render_buf, 0u);
  EXPECT_EQ(s.callback_flag, 0);
  EXPECT_EQ(s.num_channels, 4);
  EXPECT_EQ(s.channels, l.channels);
  EXPECT_EQ(s.preview, l.preview);
  EXPECT_EQ(s.song, l.song);
  EXPECT_EQ(s.patterns, l.pattern_table);
  EXPECT_EQ(s.samples, l.sample_table);
  EXPECT_EQ(s.period_table, l.period_table);
  EXPECT_EQ(s.note_table, l.note_table);
  EXPECT_EQ(s.wave_table, l.wave_table);
  EXPECT_EQ(s.step_base, compute_step_base(44100));
  // Byte orders as stored: tick_len big-endian, patterns little-endian.
  const uint8_t* raw = p.memory().at(l.state);
  EXPECT_EQ(raw[80], 0x00);
  EXPECT_EQ(raw[81], 0x03);
  EXPECT_EQ(raw[82], 0x72);
  EXPECT_EQ(raw[83], 0x00);
  EXPECT_EQ(load_le32(raw + 100), l.pattern_table);
  EXPECT_EQ(l.num_channels, 4u);
  EXPECT_EQ(l.pattern_count, 2u);
  EXPECT_EQ(l.song_length, 3u);
  EXPECT_LT(l.first, l.end);
  EXPECT_LE(l.end, p.memory().used());
  // The lookup tables hold the host's values.
  const auto periods = make_period_table();
  for (uint32_t i = 0; i < 960; ++i) ASSERT_EQ(load_le16(p.memory().at(l.period_table + 2 * i)), periods[i]);
  const auto notes = make_note_table();
  EXPECT_EQ(std::memcmp(p.memory().at(l.note_table), notes.data(), 4096), 0);
  const auto wave = make_wave_table();
  EXPECT_EQ(std::memcmp(p.memory().at(l.wave_table), wave.data(), 256), 0);
}

TEST(SongLayout, OptionsReachThePlayerBlock) {
  layout_options o;
  o.sample_rate = 22050;
  o.pattern_loop = true;
  o.start_order = 2;
  o.echo_ticks = 3;
  o.echo_feedback = 100;
  o.master_volume = 300;
  song_player p(two_sample_song().bytes(), o);
  const player_state s = p.state();
  EXPECT_EQ(s.mode, 3);
  EXPECT_EQ(s.sample_rate, 22050);
  EXPECT_EQ(s.order_pos, 2);
  EXPECT_EQ(s.master_volume, 300);
  EXPECT_EQ(s.tick_len, 22050 * 6400 / 1250);
  EXPECT_EQ(s.echo_ticks, 3);
  EXPECT_EQ(s.echo_feedback, 100);
  EXPECT_EQ(s.echo_pos, 0);
  EXPECT_EQ(s.echo_buf, p.layout().echo_buf);
  // Tempo 32 gives the longest tick: 22050 x 20 = 441000, 1722 frames.
  EXPECT_EQ(largest_echo_len(22050, 3), 3u * (441000u >> 8));
  EXPECT_EQ(p.layout().echo_bytes, 3u * 1722u);
  for (uint32_t i = 0; i < p.layout().echo_bytes; ++i) ASSERT_EQ(*p.memory().at(p.layout().echo_buf + i), 0);

  arena small(1 << 16);
  const song_file song = song_test::parse_or_throw(two_sample_song().bytes());
  const layout_options bad[] = {{.sample_rate = 0}, {.sample_rate = 65536}, {.start_order = 128},
                                {.echo_ticks = -1}, {.master_volume = 65536}};
  for (const layout_options& b : bad) {
    EXPECT_NE(layout_refusal(song, b), "");
    EXPECT_EQ(lay_out_song(small, song, b).state, 0u);
  }
  EXPECT_EQ(small.used(), arena(1 << 16).used());  // nothing handed out
}

// The echo's send and right tap reach 34 and 32 positions behind the current
// one, so a ring shorter than 34 bytes at any tempo a song can set (32..255)
// would have the engine write outside it. At 1000 Hz a tick at tempo 255 is
// 9 frames long: 4 ticks give 36 and are laid out, 3 give 27 and are refused.
TEST(SongLayout, AnEchoShorterThanItsTapsAtTheFastestTempoIsRefused) {
  const song_file song = song_test::parse_or_throw(two_sample_song().bytes());
  struct row {
    uint32_t sample_rate;
    int32_t echo_ticks;
    bool accepted;
  };
  const row rows[] = {{1000, 4, true}, {1000, 3, false}, {3500, 1, true}, {3000, 1, false},
                      {100, 255, false}, {44100, 1, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.sample_rate) + " Hz, " + std::to_string(r.echo_ticks) + " ticks");
    arena memory(arena_bytes_needed(song, {.sample_rate = r.sample_rate, .echo_ticks = r.echo_ticks}) + 64);
    const layout_options o{.sample_rate = r.sample_rate, .echo_ticks = r.echo_ticks, .echo_feedback = 100};
    EXPECT_EQ(layout_refusal(song, o).empty(), r.accepted);
    EXPECT_EQ(lay_out_song(memory, song, o).state != 0, r.accepted);
  }
}

TEST(SongLayout, SampleHeadersAsTheHostWritesThem) {
  struct row {
    const char* what;
    uint32_t words, loop_start_words, loop_len_words, finetune, volume, file_bytes;
    uint32_t length, loop_start, loop_len, finetune_out, volume_out;
  };
  const row rows[] = {
      {"plain loop", 100, 10, 50, 2, 40, 200, 200, 20, 100, 2, 40},
      {"loop start at the end", 100, 100, 10, 0, 64, 200, 200, 200, 0, 0, 64},
      {"loop start far beyond", 100, 40000, 10, 0, 64, 200, 200, 65535, 0, 0, 64},
      {"loop past the end", 100, 80, 50, 0, 64, 200, 200, 160, 40, 0, 64},
      {"finetune masked, volume bounded", 10, 0, 1, 0x1F, 100, 20, 20, 0, 2, 15, 64},
      {"longer than 65535 bytes", 40000, 0, 1, 0, 64, 80000, 65534, 0, 2, 0, 64},
      {"file holds less", 100, 10, 80, 0, 64, 150, 150, 20, 130, 0, 64},
      {"file holds nothing", 100, 0, 50, 0, 64, 0, 0, 0, 0, 0, 64},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bytes(1084 + 1024, 0);
    bytes[950] = 1;
    std::memcpy(bytes.data() + 1080, "M.K.", 4);
    uint8_t* h = bytes.data() + 20;
    std::memcpy(h, "name", 4);
    h[22] = static_cast<uint8_t>(r.words >> 8);
    h[23] = static_cast<uint8_t>(r.words);
    h[24] = static_cast<uint8_t>(r.finetune);
    h[25] = static_cast<uint8_t>(r.volume);
    h[26] = static_cast<uint8_t>(r.loop_start_words >> 8);
    h[27] = static_cast<uint8_t>(r.loop_start_words);
    h[28] = static_cast<uint8_t>(r.loop_len_words >> 8);
    h[29] = static_cast<uint8_t>(r.loop_len_words);
    for (uint32_t i = 0; i < r.file_bytes; ++i) bytes.push_back(static_cast<uint8_t>(i));
    song_player p(bytes);
    const uint8_t* header = p.memory().at(p.layout().sample_headers[0]);
    EXPECT_EQ(std::memcmp(header, "name", 4), 0);
    EXPECT_EQ(load_le16(header + 22), r.length);
    EXPECT_EQ(header[24], r.finetune_out);
    EXPECT_EQ(header[25], r.volume_out);
    EXPECT_EQ(load_le16(header + 26), r.loop_start);
    EXPECT_EQ(load_le16(header + 28), r.loop_len);
    const uint32_t data = load_le32(p.memory().at(p.layout().sample_table));
    EXPECT_EQ(data, p.layout().sample_data[0]);
    if (r.length == 0) {
      EXPECT_EQ(data, 0u);
    } else {
      EXPECT_EQ(*p.memory().at(data + r.length - 1), static_cast<uint8_t>(r.length - 1));
    }
    // The song block keeps the module's header bytes and points at the host's headers.
    const uint8_t* block = p.memory().at(p.layout().song);
    EXPECT_EQ(std::memcmp(block, bytes.data(), 1084), 0);
    EXPECT_EQ(load_le32(block + 1084), p.layout().sample_headers[0]);
  }
}

TEST(SongLayout, PatternTableSharesOneEmptyPattern) {
  module_builder m(4, 1);
  m.orders({0});
  m.header()[952 + 100] = 2;  // beyond the song length, still counted: 3 patterns
  m.cell(0, 0, 0, 1, 428, 0, 0);
  std::vector<uint8_t> bytes = m.bytes();
  bytes.resize(1084 + 3 * 1024 - 10);  // the last 10 pattern bytes are missing
  bytes[1084 + 3 * 1024 - 11] = 0x77;
  song_player p(bytes);
  const song_layout& l = p.layout();
  EXPECT_EQ(l.pattern_count, 3u);
  const uint8_t* table = p.memory().at(l.pattern_table);
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t entry = load_le32(table + 4 * n);
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(entry, l.pattern_addresses[n]);
    if (n >= 3) {
      EXPECT_EQ(entry, l.empty_pattern);
    }
  }
  EXPECT_EQ(*p.memory().at(l.pattern_addresses[0] + 1), 0xAC);  // period 428 low byte
  EXPECT_EQ(*p.memory().at(l.pattern_addresses[2] + 1023 - 10), 0x77);
  for (uint32_t i = 1024 - 10; i < 1024; ++i) EXPECT_EQ(*p.memory().at(l.pattern_addresses[2] + i), 0);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(*p.memory().at(l.empty_pattern + i), 0);
}

TEST(SongLayout, ChannelsFromSignatureAndPanGains) {
  struct row {
    const char* signature;
    uint32_t channels, own, other;
  };
  const row rows[] = {{"M.K.", 4, 32, 8}, {"6CHN", 6, 21, 5}, {"8CHN", 8, 16, 4},
                      {"OCTA", 8, 16, 4}, {"CD61", 6, 21, 5}, {"FA08", 8, 16, 4}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.signature);
    module_builder m(4, 1);
    std::memcpy(m.header() + 1080, r.signature, 4);
    std::vector<uint8_t> bytes = m.bytes();
    song_player p(bytes);
    EXPECT_EQ(p.layout().num_channels, r.channels);
    EXPECT_EQ(p.state().num_channels, r.channels);
    for (uint32_t c = 0; c < r.channels; ++c) {
      const channel_state ch = p.channel(c);
      const bool left = c % 4 == 0 || c % 4 == 3;
      EXPECT_EQ(ch.vol_left, left ? r.own : r.other) << c;
      EXPECT_EQ(ch.vol_right, left ? r.other : r.own) << c;
      EXPECT_EQ(ch.res_shift, 1u);
      EXPECT_EQ(ch.data, 0u);
      EXPECT_EQ(ch.volume, 0);
    }
  }
}

TEST(SongLayout, SignatureDecidesChannelsAndWhatIsTaken) {
  // channels 0: refused under both rules; other signatures are taken only
  // under signature_rule::any, by their first byte.
  struct row {
    const char* signature;
    bool known;
    uint32_t channels;
  };
  const row rows[] = {{"M&K!", true, 4}, {"FEST", true, 4}, {"FA06", true, 6}, {"CD81", true, 8},
                      {"OKTA", true, 8}, {"octa", false, 4}, {"6abc", false, 6}, {"Oxyz", false, 8},
                      {"\x91\0\0\0", false, 4}, {"FLT8", false, 0}, {"TDZ2", false, 0},
                      {"12CH", false, 0}, {"2CHN", false, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.signature);
    module_builder m(4, 1);
    std::memcpy(m.header() + 1080, r.signature, 4);
    const std::vector<uint8_t> bytes = m.bytes();
    const parse_result strict = parse_song(bytes);
    const parse_result forced = parse_song(bytes, signature_rule::any);
    EXPECT_EQ(strict.song.has_value(), r.known);
    EXPECT_EQ(forced.song.has_value(), r.channels != 0);
    if (forced.song) {
      EXPECT_EQ(forced.song->num_channels, r.channels);
    }
    if (!strict.song) {
      const std::string why = r.channels == 0 ? "channels not supported" : "unknown signature";
      EXPECT_NE(strict.error.find(why), std::string::npos) << strict.error;
    }
  }
  module_builder m(4, 1);
  std::memcpy(m.header() + 1080, "x\x91Q\"", 4);
  EXPECT_EQ(parse_song(m.bytes()).error, "not a module: unknown signature \"x\\x91Q\\\"\"");
}

TEST(SongLayout, SongDatabaseReadsLikeItsModule) {
  const module_builder m = two_sample_song();
  const song_file from_module = song_test::parse_or_throw(m.bytes());
  for (uint32_t first : {350u, 352u}) {
    SCOPED_TRACE(first);
    const song_file from_db = song_test::parse_or_throw(song_test::database_of(m.bytes(), first));
    EXPECT_EQ(from_db.source, song_source::song_database);
    EXPECT_EQ(from_module.source, song_source::module_file);
    EXPECT_EQ(from_db.header, from_module.header);
    EXPECT_EQ(from_db.patterns, from_module.patterns);
    EXPECT_EQ(from_db.num_channels, 4u);
    EXPECT_EQ(from_db.missing_bytes, 0u);
    for (uint32_t i = 0; i < 31; ++i) {
      EXPECT_EQ(from_db.samples[i].data, from_module.samples[i].data) << i;
      EXPECT_EQ(from_db.samples[i].loop_len, from_module.samples[i].loop_len) << i;
    }
  }
  EXPECT_EQ(from_module.title(), "song test");
}

TEST(SongLayout, UnusableFilesAreRefused) {
  const module_builder m = two_sample_song();
  std::vector<uint8_t> no_length = m.bytes();
  no_length[950] = 0;
  std::vector<uint8_t> long_length = m.bytes();
  long_length[950] = 129;
  std::vector<uint8_t> db_short = song_test::database_of(m.bytes());
  db_short.resize(300);
  std::vector<uint8_t> db_decreasing = song_test::database_of(m.bytes());
  put_be32(db_decreasing, 78 + 8 * 5, 400);
  std::vector<uint8_t> db_past_end = song_test::database_of(m.bytes());
  put_be32(db_past_end, 78 + 8 * 33, static_cast<uint32_t>(db_past_end.size() + 1));
  std::vector<uint8_t> db_small_header = song_test::database_of(m.bytes());
  put_be32(db_small_header, 78 + 8 * 2, 354 + 1000);
  const std::pair<const char*, std::vector<uint8_t>> rows[] = {
      {"empty", {}},
      {"shorter than a header", std::vector<uint8_t>(600, 0)},
      {"song length 0", no_length},
      {"song length 129", long_length},
      {"database without its record list", db_short},
      {"database offsets decrease", db_decreasing},
      {"database record past the end", db_past_end},
      {"database header record too small", db_small_header},
  };
  for (const auto& [what, bytes] : rows) {
    const parse_result r = parse_song(bytes);
    EXPECT_FALSE(r.song.has_value()) << what;
    EXPECT_FALSE(r.error.empty()) << what;
  }
}

TEST(SongLayout, TruncatedModuleIsLaidOutWithWhatIsThere) {
  module_builder m(4, 1);
  m.sample(1, {.name = "a", .length = 100});
  m.sample(2, {.name = "b", .length = 100});
  std::vector<uint8_t> bytes = m.bytes();
  bytes.resize(bytes.size() - 150);  // sample 2 gone, half of sample 1
  const song_file song = song_test::parse_or_throw(bytes);
  EXPECT_EQ(song.samples[0].length, 50u);
  EXPECT_EQ(song.samples[1].length, 0u);
  EXPECT_EQ(song.missing_bytes, 150u);
  std::vector<uint8_t> header_only(bytes.begin(), bytes.begin() + 1084);
  const song_file bare = song_test::parse_or_throw(header_only);
  EXPECT_EQ(bare.missing_bytes, 1024u + 200u);
  EXPECT_EQ(bare.patterns, std::vector<uint8_t>(1024, 0));
}

TEST(SongLayout, EveryRealModuleReadsWithinItsBytes) {
  const std::filesystem::path dir = std::filesystem::path(MODTRACKER_SHARED_DIR) / "modules";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no modules in " << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mod") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // Exactly the file's bytes, so that the sanitizers see any read past them.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const parse_result r = parse_song(bytes);
    if (bytes.size() < 1084) {
      EXPECT_FALSE(r.song.has_value());
      continue;
    }
    ASSERT_TRUE(r.song.has_value()) << r.error;
    for (const song_sample& s : r.song->samples) {
      EXPECT_LE(s.length, 65534u);
      EXPECT_LE(s.loop_start + s.loop_len, std::max(s.length, s.loop_start));
      EXPECT_EQ(s.data.size(), s.length);
    }
    arena memory(arena_bytes_needed(*r.song, {}));
    EXPECT_NE(lay_out_song(memory, *r.song, {}).state, 0u);
  }
}

}  // namespace
