// A soak of the shared block: a song laid out once, then many calls of
// random sizes with random host writes between them, into the fields the
// host may write (mode and playing, master volume, echo on and off and its
// feedback, the preview record, order position and row when switching to a
// song mode, capture, render copy). After every call the block must hold
// what the engine promises: callback_flag set by playback calls only, the
// capture and render counts moved by what the call allows, the output left
// alone where nothing is rendered, the song position and timing inside
// their ranges, echo_pos inside the ring, the reserved bytes kept; every
// 4096 calls and at the end, the song data and the scratch block of wild
// addresses are unchanged.
//
// usage: block_soak [CALLS [SEED]]   (default 1000000 calls, seed 1)
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "generated_songs.h"
#include "arena.h"
#include "main_callback.h"
#include "records.h"
#include "song_layout.h"

namespace {

constexpr uint8_t reserved_fill = 0xC3;
constexpr uint8_t scratch_fill = 0x5A;
constexpr int16_t untouched = 0x1234;  // output values that nothing rendered keeps
constexpr int32_t copy_end = 60001;    // render_pos once the copy has ended
constexpr int echo_ticks = 3;

// The reserved ranges of player_state: [offset, offset + size).
constexpr std::pair<uint32_t, uint32_t> reserved[] = {
    {0, 8}, {32, 4}, {40, 16}, {68, 4}, {96, 4}, {104, 4}, {112, 4}, {120, 4}, {136, 4}, {144, 8}, {164, 2}, {170, 60}};

std::uint64_t call_index = 0;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "block_soak: call %" PRIu64 ": %s\n", call_index, what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t calls = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::mt19937 rng(argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1u);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

  const parse_result parsed = parse_song(every_command_song(4));
  require(parsed.song.has_value(), "the generated song does not parse");
  const song_file& song = *parsed.song;
  layout_options options;
  options.echo_ticks = echo_ticks;
  options.echo_feedback = 100;
  arena memory(arena_bytes_needed(song, options) + 60000 + 60001 + 64);
  const song_layout layout = lay_out_song(memory, song, options);
  const uint32_t capture_buf = memory.allocate(60000);
  const uint32_t render_buf = memory.allocate(60001);
  const uint32_t channels = layout.num_channels;
  const uint32_t song_length = layout.song_length;

  for (const auto& [offset, size] : reserved) std::memset(memory.at(layout.state + offset), reserved_fill, size);
  const address_space space = memory.space();
  std::fill(space.scratch, space.scratch + space.scratch_size, scratch_fill);
  const uint32_t read_only_end = layout.echo_buf;  // the ring is the last thing laid out
  const std::vector<uint8_t> read_only(memory.at(layout.song), memory.at(read_only_end));

  auto edit = [&](auto change) {
    player_state s = load_player_state(memory, layout.state);
    change(s);
    store_player_state(memory, layout.state, s);
  };
  // One host write, as the host makes them between calls.
  auto host_write = [&] {
    switch (below(10)) {
      case 0:
      case 8:  // another mode; a song mode starts from an order position and row
        edit([&](player_state& s) {
          const int pick = static_cast<int>(below(8));
          const int wide = static_cast<int>(below(124));
          s.mode = static_cast<int8_t>(pick < 4 ? pick : pick == 4 ? 4 + wide : pick == 5 ? -1 - wide : 2);
          if (s.mode >= 2) {
            s.order_pos = static_cast<uint16_t>(below(song_length));
            s.row_offset = static_cast<uint16_t>(below(64) * channels);
          }
        });
        break;
      case 1:
        edit([&](player_state& s) { s.playing = static_cast<uint16_t>(below(4) == 0 ? 0 : 1); });
        break;
      case 2:
        edit([&](player_state& s) { s.master_volume = static_cast<uint16_t>(below(3) == 0 ? below(65536) : below(512)); });
        break;
      case 3:  // echo on (from the ring's start) or off
        edit([&](player_state& s) {
          if (below(2) == 0) {
            s.echo_buf = layout.echo_buf;
            s.echo_ticks = echo_ticks;
            s.echo_pos = 0;
          } else {
            s.echo_buf = 0;
          }
        });
        break;
      case 4:
        edit([&](player_state& s) { s.echo_feedback = static_cast<int32_t>(below(257)); });
        break;
      case 5: {  // the preview record: one sample from its start, then mode 1
        const uint32_t i = below(31);
        const song_sample& sm = song.samples[i];
        channel_state rec{};
        rec.flags = below(64);
        rec.cutoff = 255;
        rec.res_shift = 1;
        rec.volume = static_cast<int8_t>(sm.volume);
        rec.echo_send = static_cast<int32_t>(below(33));
        rec.data = layout.sample_data[i];
        rec.step = static_cast<int32_t>(0x2000 + below(0x40000));
        rec.glide_target = rec.step;
        rec.length = static_cast<uint16_t>(sm.length);
        rec.loop_start = static_cast<uint16_t>(sm.loop_start);
        rec.loop_len = static_cast<uint16_t>(sm.loop_len);
        rec.end = static_cast<uint16_t>(sm.loop_len > 2 ? sm.loop_start + sm.loop_len : sm.length);
        store_preview(memory, layout.preview, rec);
        if (below(3) == 0) edit([&](player_state& s) { s.mode = 1; });
        break;
      }
      case 6:
        edit([&](player_state& s) {
          s.capture_buf = capture_buf;
          s.capture_count = static_cast<int32_t>(below(4) == 0 ? below(60000) : 59000 + below(1000));
        });
        break;
      case 7:
        edit([&](player_state& s) {
          s.capture_count = 60000;
        });
        break;
      default:  // the render copy, from any index to fill
        edit([&](player_state& s) {
          s.render_buf = render_buf;
          s.render_pos = static_cast<int32_t>(below(2) == 0 ? below(60001) : 59000 + below(1002));
          s.render_step = static_cast<int32_t>(1 + below(8));
        });
        break;
    }
  };

  std::vector<int16_t> out;
  std::uint64_t path_calls[5] = {};  // capture, nothing rendered, idle, preview, song
  for (call_index = 0; call_index < calls; ++call_index) {
    if (below(6) == 0) host_write();
    edit([](player_state& s) { s.callback_flag = 0; });
    const uint32_t n = below(20) == 0 ? below(8192) : below(1100);
    out.assign(2 * std::size_t{n}, untouched);
    const player_state before = load_player_state(memory, layout.state);
    main_callback_in(space, layout.state, 0, out.data(), n);
    const player_state after = load_player_state(memory, layout.state);

    const bool capture = before.capture_count < 60000;
    const bool renders = !capture && (before.mode == 0 || (before.mode > 0 && before.playing != 0));
    ++path_calls[capture ? 0 : !renders ? 1 : before.mode == 0 ? 2 : before.mode == 1 ? 3 : 4];
    if (capture) {
      require(after.callback_flag == 0, "a capture call set callback_flag");
      require(after.capture_count == std::min<int32_t>(60000, before.capture_count + static_cast<int32_t>(n)),
              "capture_count did not move by the samples captured");
    } else {
      require(after.callback_flag == 1, "a playback call left callback_flag unset");
      require(after.capture_count == before.capture_count, "a playback call moved capture_count");
    }
    if (!renders) {
      require(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == untouched; }),
              "a call that renders nothing wrote the buffer");
    }
    const bool copies = !capture && before.render_buf != 0 && before.mode >= 2;
    if (copies) {
      const int32_t due = before.render_step > 0 ? static_cast<int32_t>((n + static_cast<uint32_t>(before.render_step) - 1) / static_cast<uint32_t>(before.render_step)) : 0;
      require(after.render_pos == std::min(copy_end, before.render_pos + due), "render_pos did not move by the frames copied");
      // The copy ends at the first byte due beyond index 60000.
      const bool ends = due > copy_end - before.render_pos;
      require(after.render_buf == (ends ? 0u : before.render_buf), "render_buf not ended exactly when the copy passed 60000");
    } else {
      require(after.render_pos == before.render_pos && after.render_buf == before.render_buf, "the render copy moved outside the song modes");
    }
    if (after.echo_buf != 0) {
      require(after.echo_pos >= 0 && static_cast<uint32_t>(after.echo_pos) < layout.echo_bytes, "echo_pos outside the ring");
    }
    require(after.order_pos < song_length, "order_pos beyond the song");
    require(after.row_offset < 64 * channels && after.row_offset % channels == 0, "row_offset not a row of the pattern");
    require(after.tick_len > 0, "tick_len not above 0");
    require(after.tick_acc > 0 && after.tick_acc < after.tick_len + 512, "tick_acc outside what a valid song reaches");
    require(after.speed >= 0 && after.speed <= 31, "speed outside 0..31");
    for (const auto& [offset, size] : reserved) {
      const uint8_t* r = memory.at(layout.state + offset);
      require(std::all_of(r, r + size, [](uint8_t b) { return b == reserved_fill; }), "a reserved byte changed");
    }
    if (call_index % 4096 == 4095 || call_index + 1 == calls) {
      require(std::equal(read_only.begin(), read_only.end(), memory.at(layout.song)), "the song data changed");
      require(std::all_of(space.scratch, space.scratch + space.scratch_size, [](uint8_t b) { return b == scratch_fill; }),
              "a write outside the laid-out song");
    }
  }
  std::printf("block_soak: %" PRIu64 " calls (capture %" PRIu64 ", nothing rendered %" PRIu64 ", idle %" PRIu64
              ", preview %" PRIu64 ", song %" PRIu64 "), every invariant held\n",
              calls, path_calls[0], path_calls[1], path_calls[2], path_calls[3], path_calls[4]);
  return 0;
}
