// Every real module that has its header and patterns plays in modes 2 and 3
// through the host layout: sound once notes start, the same output whatever
// the call size (echo off), and with the echo on as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "song_fixture.h"

namespace {

using song_test::song_player;

struct real_song {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The modules whose file holds the header and every pattern.
std::vector<real_song> playable_songs() {
  std::vector<real_song> songs;
  const std::filesystem::path dir = std::filesystem::path(MODTRACKER_SHARED_DIR) / "modules";
  if (!std::filesystem::is_directory(dir)) return songs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mod") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const parse_result r = parse_song(bytes);
    if (!r.song) continue;
    const uint64_t needed = 1084 + uint64_t{r.song->pattern_count} * r.song->pattern_bytes();
    if (bytes.size() < needed) continue;
    songs.push_back({entry.path().filename().string(), std::move(bytes)});
  }
  std::sort(songs.begin(), songs.end(), [](const real_song& a, const real_song& b) { return a.name < b.name; });
  return songs;
}

struct render {
  std::vector<int16_t> out;
  std::vector<uint8_t> arena_after;  // the song's part of the arena
  // End of the first call after which a channel plays audible data: a
  // sample with a non-zero byte, at a volume other than 0. -1: never.
  int64_t first_note_frame = -1;
};

render play_song_file(const std::vector<uint8_t>& bytes, const layout_options& o, uint32_t frames,
                      uint32_t call_frames) {
  song_player p(bytes, o);
  // Wild addresses land in the scratch block: a real song writes none.
  const address_space space = p.memory().space();
  std::fill(space.scratch, space.scratch + space.scratch_size, uint8_t{0x5A});
  render r;
  r.out.reserve(2 * static_cast<size_t>(frames));
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(call_frames, frames - done);
    const std::vector<int16_t> part = p.play(n);
    r.out.insert(r.out.end(), part.begin(), part.end());
    done += n;
    if (r.first_note_frame < 0) {
      for (uint32_t j = 0; j < p.layout().num_channels; ++j) {
        const channel_state c = p.channel(j);
        if (c.data == 0 || c.volume == 0 || c.sample >= 31) continue;
        const std::vector<uint8_t>& data = p.song().samples[c.sample].data;
        if (std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; })) r.first_note_frame = done;
      }
    }
  }
  r.arena_after.assign(p.memory().at(p.layout().first), p.memory().at(p.layout().end));
  EXPECT_TRUE(std::all_of(space.scratch, space.scratch + space.scratch_size, [](uint8_t b) { return b == 0x5A; }))
      << "a write outside the laid-out song";
  return r;
}

TEST(RealSongs, PlayInBothSongModesAlike) {
  const std::vector<real_song> songs = playable_songs();
  if (songs.empty()) GTEST_SKIP() << "no modules in " << MODTRACKER_SHARED_DIR;
  constexpr uint32_t frames = 4 * 44100;
  for (const real_song& song : songs) {
    for (bool loop : {false, true}) {
      SCOPED_TRACE(song.name + (loop ? " in mode 3" : " in mode 2"));
      layout_options o;
      o.pattern_loop = loop;
      const render whole = play_song_file(song.bytes, o, frames, 1024);
      // Sound where the song starts notes, silence before (and throughout
      // when no note plays audible data).
      int64_t first_sound = -1;
      for (size_t i = 0; i < whole.out.size() && first_sound < 0; ++i) {
        if (whole.out[i] != 0) first_sound = static_cast<int64_t>(i / 2);
      }
      if (whole.first_note_frame < 0) {
        EXPECT_EQ(first_sound, -1) << "sound without an audible note";
      } else {
        EXPECT_GE(first_sound, 0) << "silent";
        EXPECT_GE(first_sound, whole.first_note_frame - 1024) << "sound before any note";
        EXPECT_LE(first_sound, whole.first_note_frame) << "no sound in the call that started it";
      }
      // Call sizes change nothing: output and every laid-out byte.
      for (uint32_t call : {37u, 4096u}) {
        const render other = play_song_file(song.bytes, o, frames, call);
        EXPECT_EQ(other.out, whole.out) << "calls of " << call;
        EXPECT_EQ(other.arena_after, whole.arena_after) << "calls of " << call;
      }
      const render single = play_song_file(song.bytes, o, 3000, 1);
      EXPECT_TRUE(std::equal(single.out.begin(), single.out.end(), whole.out.begin())) << "calls of 1";
      // The same song from a song database plays the same.
      const render from_database = play_song_file(song_test::database_of(song.bytes), o, frames, 1024);
      EXPECT_EQ(from_database.out, whole.out) << "from its song database";
    }
  }
}

TEST(RealSongs, PlayWithEchoAndStartPosition) {
  const std::vector<real_song> songs = playable_songs();
  if (songs.empty()) GTEST_SKIP() << "no modules in " << MODTRACKER_SHARED_DIR;
  for (const real_song& song : songs) {
    SCOPED_TRACE(song.name);
    layout_options o;
    o.echo_ticks = 4;
    o.echo_feedback = 128;
    o.start_order = 1;
    o.sample_rate = 22050;
    const render r = play_song_file(song.bytes, o, 3 * 22050, 1000);
    const bool sound = std::any_of(r.out.begin(), r.out.end(), [](int16_t v) { return v != 0; });
    EXPECT_EQ(sound, r.first_note_frame >= 0);
  }
}

}  // namespace
