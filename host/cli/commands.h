#pragma once
// The subcommands of modhost. Each returns the process exit status or throws
// usage_error / file_error.

#include <cstdint>
#include <functional>

#include "engine_host.h"
#include "options.h"
#include "progress.h"
#include "song_layout.h"
#include "song_session.h"

namespace modhost {

int run_render(const options& o);
int run_info(const options& o);
int run_preview(const options& o);
int run_capture(const options& o);
int run_play(const options& o);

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

// The layout a command line asks for.
layout_options layout_for(const options& o);
// --order must name one of the song's order positions: usage_error.
void check_order(const song_session& s, const options& o);

// "dir/song.mod" -> "song" + ending, in the current folder.
std::string default_output(const std::string& input, const std::string& ending);

}  // namespace modhost
