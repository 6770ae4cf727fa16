#pragma once
// How long a rendering runs and how it is fed to the engine: the plan, and
// running it into a sink of frames.

#include <cstdint>
#include <functional>

#include "engine_host.h"
#include "options.h"
#include "progress.h"

namespace modhost {

// A render without --seconds stops at the end rule, or after this long.
constexpr uint64_t longest_song_seconds = 30 * 60;

// What one rendering asks of the engine: main_frames frames in the mode the
// block holds, then, when echo_tail_ticks is above 0, mode 0 for that many
// ticks of the tick length reached by then, so that the echo rings out. The
// engine is called with buffer frames at a time, the last call shorter.
struct render_plan {
  uint64_t main_frames = 0;
  int32_t echo_tail_ticks = 0;
  uint32_t buffer = 1024;
};

using frame_sink = std::function<void(const int16_t* frames, uint32_t count)>;

// Runs the plan and hands every buffer to sink. Returns the frames rendered.
uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink,
                  progress_bar* bar);

// A song render or play: exactly --seconds, or to the end rule's row and
// then the echo tail.
render_plan song_plan(engine_host& host, const options& o);

uint64_t seconds_to_frames(double seconds, uint32_t rate);

}  // namespace modhost
