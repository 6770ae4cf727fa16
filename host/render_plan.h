#pragma once
// How long a rendering runs and how it is fed to the engine: the plan, and
// running it into a sink of frames. modhost's render, play and check and the
// page's check render by it.

#include <cstdint>
#include <functional>
#include <optional>

#include "engine_host.h"

namespace modhost {

// What one rendering asks of the engine: main_frames frames in the mode the
// block holds, then tail_frames in mode 0, so that the echo rings out. The
// engine is called with buffer frames at a time, the last call shorter.
//
// Between calls the host may change what the engine reads at the start of
// each: the channels whose bits are set in muted have their pan gains at 0
// before every call, and over the last fade_frames frames master_volume falls
// from volume to 0 in calls of at most fade_call frames, small enough that
// no step is heard. Every frame before the fade is as without it.
struct render_plan {
  uint64_t main_frames = 0;
  uint64_t tail_frames = 0;
  uint32_t buffer = 1024;
  uint32_t muted = 0;
  uint64_t fade_frames = 0;
  uint32_t volume = 256;

  uint64_t total_frames() const { return main_frames + tail_frames; }
};

constexpr uint32_t fade_call = 64;

using frame_sink = std::function<void(const int16_t* frames, uint32_t count)>;
// Told after each call: the frames rendered so far.
using render_progress = std::function<void(uint64_t frames_done)>;

// Runs the plan and hands every buffer to sink. Returns the frames rendered.
uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink,
                  const render_progress& progress = {});

// What a song render asks for.
struct song_render {
  uint32_t rate = 44100;
  uint32_t buffer = 1024;
  uint32_t volume = 256;
  uint32_t muted = 0;               // channel bits
  std::optional<double> seconds;    // exactly this long; none: to the song's end, then the echo tail
  uint32_t loops = 1;               // times through the song, to its end
  int32_t echo_ticks = 0;           // the echo tail's length
  std::optional<double> fade;       // seconds of fade at the end
  uint64_t cap_seconds = longest_song_seconds;
};

// A song render or play: exactly `seconds`, or to the song's end (loops
// times) and then the echo tail; the fade and the muted channels as asked.
render_plan song_plan(engine_host& host, const song_render& render);

uint64_t seconds_to_frames(double seconds, uint32_t rate);

}  // namespace modhost
