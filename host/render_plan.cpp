/*
 * Works out how many frames a song render lasts and feeds the engine through them. song_plan sets
 * the lengths. run_plan then ends a call where the main part ends and where the fade starts,
 * because the mode and the volume change only between calls.
 */
#include "render_plan.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace modhost {

uint64_t seconds_to_frames(double seconds, uint32_t rate) {
  return static_cast<uint64_t>(std::llround(seconds * rate));
}

uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink,
                  const render_progress& progress) {
  std::vector<int16_t> buffer(2u * plan.buffer);
  const uint64_t total = plan.total_frames();
  const uint64_t fade_start = total - std::min(plan.fade_frames, total);
  uint64_t done = 0;
  while (done < total) {
    if (done == plan.main_frames) host.set_mode(0);
    // No call crosses main_frames, so the test for mode 0 above meets that frame exactly.
    uint64_t n = std::min<uint64_t>(plan.buffer, (done < plan.main_frames ? plan.main_frames : total) - done);
    if (done < fade_start) {
      n = std::min(n, fade_start - done);
    } else {
      n = std::min<uint64_t>(n, fade_call);
      // Reached only with a fade, since without one fade_start is total, so fade_frames is not 0
      // here. Volume 256 with 1000 of 4000 fade frames left gives 64.
      host.set_master_volume(static_cast<uint32_t>(plan.volume * (total - done) / plan.fade_frames));
    }
    if (plan.muted != 0) host.set_muted_channels(plan.muted);
    auto frames = static_cast<uint32_t>(n);
    std::fill(buffer.data(), buffer.data() + size_t{2} * frames, int16_t{0});
    host.call(buffer.data(), frames);
    sink(buffer.data(), frames);
    done += n;
    if (progress) progress(done);
  }
  return done;
}

render_plan song_plan(engine_host& host, const song_render& render) {
  render_plan plan;
  plan.buffer = render.buffer;
  plan.volume = render.volume;
  plan.muted = render.muted;
  if (render.seconds) {
    plan.main_frames = seconds_to_frames(*render.seconds, render.rate);
  } else {
    int32_t tick_len = 0;
    plan.main_frames = find_song_end(host, render.cap_seconds * render.rate, render.loops, &tick_len);
    plan.tail_frames = echo_tail_frames(render.echo_ticks, tick_len);
  }
  if (render.fade) plan.fade_frames = seconds_to_frames(*render.fade, render.rate);
  return plan;
}

}  // namespace modhost
