// The ARM image under emulation computes exactly what the desktop engine
// computes: for real songs and for generated songs that use every command,
// every directive and the echo, in the song, pattern-loop, preview and idle
// modes, with capture and the render copy, the output buffer and the whole
// arena are byte-identical after every call, with the image at two load
// addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "generated_songs.h"
#include "records.h"
#include "song_layout.h"
#include "twin_run.h"

namespace {

// Two load addresses: one on a page boundary, one only word aligned.
#if defined(ARM_DIFFERENTIAL_ONE_ADDRESS)
const std::vector<uint32_t> load_addresses = {0x3000f00cu};
#else
const std::vector<uint32_t> load_addresses = {0x20000000u, 0x3000f00cu};
#endif

struct song_case {
  std::string name;
  std::string path;  // a real module, or empty for a generated one
  int channels = 4;  // generated songs
  bool directives = false;  // the song of directive and 8xy voices, else every command
};

void PrintTo(const song_case& c, std::ostream* os) { *os << c.name; }

std::string shared_modules() { return std::string(MODTRACKER_SHARED_DIR) + "/modules"; }

std::vector<song_case> all_songs() {
  std::vector<song_case> out;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(shared_modules(), ec)) {
    if (entry.path().extension() == ".mod") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::string name = std::filesystem::path(f).stem().string();
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    out.push_back({name, f, 0});
  }
  if (files.empty()) out.push_back({"no_shared_modules", shared_modules() + "/none.mod", 0});
  for (int ch : {4, 6, 8}) out.push_back({"generated_" + std::to_string(ch) + "ch", "", ch});
  for (int ch : {4, 8}) {
    out.push_back({"generated_directives_" + std::to_string(ch) + "ch", "", ch, true});
  }
  return out;
}

std::vector<uint8_t> song_bytes(const song_case& c) {
  if (c.path.empty()) return c.directives ? directive_song(c.channels) : every_command_song(c.channels);
  return read_binary_file(c.path);
}

// A laid-out song with room for a capture buffer and a render copy.
struct laid_song {
  std::optional<arena> memory;
  song_layout layout;
  uint32_t capture_buf = 0;
  uint32_t render_buf = 0;
  song_file song;
  std::vector<named_region> regions;
};

// Returns false (and says why) when the file is no usable song.
bool lay_out(const song_case& c, const layout_options& options, laid_song& out, std::string& why) {
  const std::vector<uint8_t> bytes = song_bytes(c);
  if (bytes.empty()) {
    why = "cannot read " + c.path;
    return false;
  }
  parse_result parsed = parse_song(bytes);
  if (!parsed.song) {
    why = parsed.error;
    return false;
  }
  out.song = *parsed.song;
  out.memory.emplace(arena_bytes_needed(out.song, options) + 60000 + 60001 + 64);
  out.layout = lay_out_song(*out.memory, out.song, options);
  out.capture_buf = out.memory->allocate(60000, 4);
  out.render_buf = out.memory->allocate(60001, 4);
  const song_layout& l = out.layout;
  out.regions = {{"player_state", l.state, 232},
                 {"channel records", l.channels, 128 * l.num_channels},
                 {"preview record", l.preview, 128},
                 {"echo ring", l.echo_buf, l.echo_bytes},
                 {"capture buffer", out.capture_buf, 60000},
                 {"render buffer", out.render_buf, 60001},
                 {"song block", l.song, 1208},
                 {"period table", l.period_table, 1920},
                 {"note table", l.note_table, 4096},
                 {"wave table", l.wave_table, 256}};
  return true;
}

template <class F> void change_state(arena& memory, uint32_t state, F&& edit) {
  player_state s = load_player_state(memory, state);
  edit(s);
  store_player_state(memory, state, s);
}

class ImageMatchesEngine : public ::testing::TestWithParam<song_case> {
 protected:
  // Generated songs play at a low rate so that a short run covers many rows
  // (in song mode: the whole order table, more than once).
  layout_options options_for(bool pattern_loop, int32_t echo_ticks) const {
    layout_options o;
    o.sample_rate = GetParam().path.empty() ? (pattern_loop ? 11025 : 5000) : 44100;
    o.pattern_loop = pattern_loop;
    o.echo_ticks = echo_ticks;
    o.echo_feedback = 150;
    return o;
  }

  bool prepare(const layout_options& options,
               const std::vector<uint32_t>& addresses = load_addresses) {
    std::string why;
    if (!lay_out(GetParam(), options, song_, why)) {
      skip_reason_ = why;
      return false;
    }
    twin_.emplace(*song_.memory, song_.layout.state, arm_mod_image(), addresses, song_.regions);
    return true;
  }

  arena& memory() { return *song_.memory; }
  uint32_t state() const { return song_.layout.state; }

  laid_song song_;
  std::optional<twin_run> twin_;
  std::string skip_reason_;
};

#define PREPARE_OR_SKIP(...)                                                     \
  do {                                                                           \
    ASSERT_FALSE(arm_mod_image().empty()) << "no image in " << ARM_MOD_IMAGE_DIR; \
    if (!prepare(__VA_ARGS__)) GTEST_SKIP() << skip_reason_;                     \
  } while (0)

// Song mode with the echo on; along the way the host starts a render copy
// (twice, once with a step of 0), a capture (which interrupts playback for
// one call), turns the volume up into the clamp, switches to modes that
// render nothing, and uses the odd frame counts.
TEST_P(ImageMatchesEngine, SongModeWithEchoCaptureAndRenderCopy) {
  PREPARE_OR_SKIP(options_for(false, 3));
  const int calls = GetParam().path.empty() ? 120 : 60;
  std::set<uint16_t> visited;
  uint16_t last_order = 0;
  int wraps = 0;
  uint32_t seen_flags = 0;
  bool seen_stretch = false, seen_slide = false, seen_volume_slide = false, seen_echo_send = false;
  for (int i = 0; i < calls; ++i) {
    if (i == 3) {
      change_state(memory(), state(), [&](player_state& s) {
        s.render_buf = song_.render_buf;
        s.render_pos = 58000;
        s.render_step = 3;
      });
    }
    if (i == 8) {
      change_state(memory(), state(), [&](player_state& s) {
        s.capture_buf = song_.capture_buf;
        s.capture_count = 59500;
      });
    }
    if (i == 12) change_state(memory(), state(), [](player_state& s) { s.master_volume = 1400; });
    if (i == 20) change_state(memory(), state(), [](player_state& s) { s.master_volume = 256; });
    if (i == 25) change_state(memory(), state(), [](player_state& s) { s.mode = 4; });
    if (i == 30) change_state(memory(), state(), [](player_state& s) { s.playing = 0; });
    if (i == 32) change_state(memory(), state(), [](player_state& s) { s.playing = 1; s.mode = -1; });
    if (i == 33) change_state(memory(), state(), [](player_state& s) { s.mode = 2; });
    if (i == 36) {
      // A render step of 0 stores frame 0 until the copy runs past its end.
      change_state(memory(), state(), [&](player_state& s) {
        s.render_buf = song_.render_buf;
        s.render_pos = 59000;
        s.render_step = 0;
      });
    }
    uint32_t frames = 1024;
    if (i == 0) frames = 0;
    if (i == 1) frames = 1;
    if (i == 5) frames = 65537;
    if (i == 6) frames = 777;
    if (i == 7) frames = 65536;
    ASSERT_TRUE(twin_->call(frames, static_cast<uint32_t>(i) * 0x01010101u)) << GetParam().name;
    for (uint32_t c = 0; c < song_.layout.num_channels; ++c) {
      const channel_state ch = load_channel(memory(), song_.layout.channels + 128 * c);
      seen_flags |= ch.flags;
      seen_stretch |= ch.stretch_step != 0;
      seen_slide |= ch.period_slide != 0;
      seen_volume_slide |= ch.vol_up != 0 || ch.vol_down != 0;
      seen_echo_send |= ch.echo_send != 0;
    }
    const uint16_t order_pos = load_player_state(memory(), state()).order_pos;
    if (!visited.empty() && order_pos < last_order) ++wraps;
    last_order = order_pos;
    visited.insert(order_pos);
  }
  if (GetParam().path.empty() && !GetParam().directives) {
    // The run plays the generated song through its order entries (seen at
    // call ends) and back to the start: only entry 6 leads to 0, through
    // its break past the end, and only the jump with a break in entry 4
    // (passing over 5) leads to 6.
    for (int entry = 0; entry <= 4; ++entry) {
      EXPECT_EQ(visited.count(static_cast<uint16_t>(entry)), 1u) << "entry " << entry;
    }
    EXPECT_GE(wraps, 1);
    // And its rows set up every directive, the second cursor, the slides
    // and the echo sends (seen in the channel records at call ends).
    EXPECT_EQ(seen_flags, 0x3fu);
    EXPECT_TRUE(seen_stretch);
    EXPECT_TRUE(seen_slide);
    EXPECT_TRUE(seen_volume_slide);
    EXPECT_TRUE(seen_echo_send);
  }
}

// Song mode without echo at master volume 256, the host's unity gain (its
// own way through the output stage): odd and even call sizes, and from call
// 6 on pan gains loud enough to drive most frames into the clamp.
TEST_P(ImageMatchesEngine, SongModeWithoutEchoAtUnityGain) {
  PREPARE_OR_SKIP(options_for(false, 0));
  for (int i = 0; i < 12; ++i) {
    if (i == 6) {
      for (uint32_t c = 0; c < song_.layout.num_channels; ++c) {
        const uint32_t at = song_.layout.channels + 128 * c;
        channel_state ch = load_channel(memory(), at);
        ch.vol_left = 900;
        ch.vol_right = 700;
        ASSERT_TRUE(store_channel(memory(), at, ch));
      }
    }
    const uint32_t frames = i % 4 == 1 ? 777 : (i == 2 ? 1 : 1024);
    ASSERT_TRUE(twin_->call(frames)) << GetParam().name << " call " << i;
  }
}

// Pattern loop from the second order entry, no echo, for a real song one
// call with the largest buffer; then the idle path.
TEST_P(ImageMatchesEngine, PatternLoopThenIdle) {
  layout_options options = options_for(true, 0);
  options.start_order = 1;
  options.master_volume = 300;
  PREPARE_OR_SKIP(options);
  const int calls = GetParam().path.empty() ? 100 : 50;
  for (int i = 0; i < calls; ++i) {
    if (i == calls - 4) change_state(memory(), state(), [](player_state& s) { s.mode = 0; });
    uint32_t frames = i % 7 == 6 ? 300 : 1024;
    if (i == 2 && !GetParam().path.empty()) frames = 65535;  // the largest buffer a call can have
    ASSERT_TRUE(twin_->call(frames)) << GetParam().name;
  }
}

// The whole song, at a low rate so that it takes few calls, with one load
// address (the other tests use both): every pattern it plays, until the song
// position goes back (its end wrapping to the start, or a jump back).
TEST_P(ImageMatchesEngine, WholeSongAtALowRate) {
  layout_options options;
  options.sample_rate = 1000;  // a row at speed 6: 120 frames
  options.echo_ticks = 4;      // echo_len at least 36 at every tempo
  options.echo_feedback = 120;
  PREPARE_OR_SKIP(options, {load_addresses.back()});
  uint32_t last_position = 0;
  int calls = 0;
  for (; calls < 3000; ++calls) {
    ASSERT_TRUE(twin_->call(1024)) << GetParam().name;
    const player_state s = load_player_state(memory(), state());
    const uint32_t position = (uint32_t{s.order_pos} << 16) | s.row_offset;
    if (position < last_position) break;
    last_position = position;
  }
  EXPECT_LT(calls, 3000) << "the song did not come to its end";
}

// Mode 1: each sample alone as the preview, with its directives, their
// speeds set and the echo on; then the idle path lets the echo ring out.
TEST_P(ImageMatchesEngine, PreviewEverySampleThenIdleEcho) {
  PREPARE_OR_SKIP(options_for(false, 2));
  change_state(memory(), state(), [](player_state& s) { s.mode = 1; });
  int previewed = 0;
  for (uint32_t i = 0; i < 31 && previewed < 12; ++i) {
    const song_sample& sample = song_.song.samples[i];
    if (sample.length == 0) continue;
    ++previewed;
    channel_state p = load_preview(memory(), song_.layout.preview);
    p.flags = 0;
    if (sample.name[0] == '@') {
      for (size_t k = 1; k < 20 && sample.name[k] != '@'; ++k) {
        switch (sample.name[k]) {
          case 'A': p.flags |= directive_smooth; break;
          case 'S': p.flags |= directive_glide; break;
          case 'D': p.flags |= directive_drive; break;
          case 'C': p.flags |= directive_filter; break;
          case 'R': p.flags |= directive_wave; break;
          case 'W': p.flags |= directive_sweep; break;
          default: break;
        }
      }
    }
    if (previewed % 3 == 0) p.flags = 0x3f;  // every stage at once
    const uint32_t period = 200 + 37 * i;
    p.data = song_.layout.sample_data[i];
    p.length = static_cast<uint16_t>(sample.length);
    p.loop_start = static_cast<uint16_t>(sample.loop_start);
    p.loop_len = static_cast<uint16_t>(sample.loop_len);
    p.end = static_cast<uint16_t>(sample.loop_len > 2 ? sample.loop_start + sample.loop_len : sample.length);
    p.pos = 0;
    p.step = static_cast<int32_t>(song_.layout.step_base / period);
    p.volume = static_cast<int8_t>(sample.volume);
    p.echo_send = sample.name[21] <= 32 ? sample.name[21] : 0;
    if (p.echo_send == 0) p.echo_send = 20;
    p.cutoff = 40 + static_cast<int32_t>(i) * 7;
    p.res_speed = static_cast<int32_t>((3 + i) << 17);
    p.res_shift = i % 3;
    p.sweep_speed = 64 * 50;
    p.glide_target = p.step * 3;
    p.glide_speed = 40;
    store_preview(memory(), song_.layout.preview, p);
    for (int c = 0; c < 6; ++c) ASSERT_TRUE(twin_->call(c == 2 ? 513 : 1024)) << "sample " << i + 1;
  }
  change_state(memory(), state(), [](player_state& s) { s.mode = 0; });
  for (int c = 0; c < 4; ++c) ASSERT_TRUE(twin_->call(1024)) << "idle";
}

// The comparison itself: an image that computes something else is caught,
// in the output or in the arena, and the report says where.
TEST(TwinRun, ReportsWhereAnImageGoesWrong) {
  auto words = [](std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
  };
  struct wrong_image {
    const char* name;
    std::vector<uint8_t> image;
    const char* expected;
  };
  const std::vector<wrong_image> cases = {
      // mov r0, #0; bx lr: renders nothing.
      {"does nothing", words({0xe3a00000, 0xe12fff1e}), "output differs first at frame 0"},
      // Leaves the buffer alone, as mode -1 does, and returns 0, but writes
      // a word into the player block's reserved bytes (offset 40).
      {"writes a reserved word",
       words({0xe3a0c001, 0xe580c028, 0xe3a00000, 0xe12fff1e}), "player_state + 40"},
      // mov r0, #1; bx lr: a result other than 0.
      {"returns 1", words({0xe3a00001, 0xe12fff1e}), "result 1"},
  };
  layout_options options;
  options.sample_rate = 8000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    laid_song song;
    std::string why;
    ASSERT_TRUE(lay_out({"generated", "", 4}, options, song, why)) << why;
    // Mode -1 renders nothing natively, so an image that renders nothing
    // differs only where it does something else.
    if (std::string(c.name) != "does nothing") {
      change_state(*song.memory, song.layout.state, [](player_state& s) { s.mode = -1; });
    }
    twin_run twin(*song.memory, song.layout.state, c.image, {0x20000000u}, song.regions);
    ::testing::AssertionResult r = twin.call(256);
    ASSERT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find(c.expected), std::string::npos) << r.message();
  }
}

// The figures of bench/arm count instructions by blocks; over a song with
// every command (rows, tick effects, divisions, directives) that count
// equals counting each instruction.
TEST(TwinRun, BlockCountHoldsOverASong) {
  layout_options options;
  options.sample_rate = 5000;
  options.echo_ticks = 3;
  laid_song song;
  std::string why;
  ASSERT_TRUE(lay_out({"generated", "", 8}, options, song, why)) << why;
  arm_emulator emu(arm_mod_image(), 0x20000000u, song.memory->used());
  emu.count_each_instruction();
  std::memcpy(emu.arena(), song.memory->at(0), song.memory->used());
  uint64_t total = 0;
  for (int i = 0; i < 12; ++i) {
    const arm_call_result r = emu.main_callback(song.layout.state, 0, 1024);
    ASSERT_TRUE(r.ok) << r.fault;
    ASSERT_EQ(r.instructions, r.stepped) << "call " << i;
    total += r.instructions;
  }
  EXPECT_GT(total, 12u * 1024u * 8u);
}

INSTANTIATE_TEST_SUITE_P(Songs, ImageMatchesEngine, ::testing::ValuesIn(all_songs()),
                         [](const ::testing::TestParamInfo<song_case>& p) { return p.param.name; });

}  // namespace
