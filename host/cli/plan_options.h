#pragma once
// The render plan (render_plan.h) as modhost's options ask for it, and run
// with the progress bar.

#include "options.h"
#include "progress.h"
#include "render_plan.h"

namespace modhost {

// A song render or play: exactly --seconds, or to the song's end (--loops)
// and then the echo tail; --fade and the muted channels as asked.
song_render render_asked(const options& o, uint32_t num_channels);
render_plan song_plan(engine_host& host, const options& o);

// run_plan with the bar told the song position after every call; finished
// at the end.
uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink, progress_bar* bar);

}  // namespace modhost
