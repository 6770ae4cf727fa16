#include "render_plan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace modhost {
namespace {

std::string position_text(engine_host& host) {
  return "order " + std::to_string(host.clock().order_pos) + " row " + std::to_string(host.row());
}

}  // namespace

uint64_t seconds_to_frames(double seconds, uint32_t rate) {
  return static_cast<uint64_t>(std::llround(seconds * rate));
}

uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink,
                  progress_bar* bar) {
  std::vector<int16_t> buffer(2u * plan.buffer);
  const uint64_t total = plan.total_frames();
  const uint64_t fade_start = total - std::min(plan.fade_frames, total);
  uint64_t done = 0;
  while (done < total) {
    if (done == plan.main_frames) host.set_mode(0);
    uint64_t n = std::min<uint64_t>(plan.buffer, (done < plan.main_frames ? plan.main_frames : total) - done);
    if (done < fade_start) {
      n = std::min(n, fade_start - done);
    } else {
      n = std::min<uint64_t>(n, fade_call);
      host.set_master_volume(static_cast<uint32_t>(plan.volume * (total - done) / plan.fade_frames));
    }
    if (plan.muted != 0) host.set_muted_channels(plan.muted);
    auto frames = static_cast<uint32_t>(n);
    std::fill(buffer.begin(), buffer.begin() + 2 * frames, int16_t{0});
    host.call(buffer.data(), frames);
    sink(buffer.data(), frames);
    done += n;
    if (bar && bar->enabled()) bar->update(done, position_text(host));
  }
  if (bar) bar->finish();
  return done;
}

render_plan song_plan(engine_host& host, const options& o) {
  render_plan plan;
  plan.buffer = o.buffer;
  plan.volume = o.volume;
  plan.muted = muted_channels(o, host.state().num_channels);
  if (o.seconds) {
    plan.main_frames = seconds_to_frames(*o.seconds, o.rate);
  } else {
    int32_t tick_len = 0;
    plan.main_frames = find_song_end(host, longest_song_seconds * o.rate, o.loops, &tick_len);
    plan.tail_frames = echo_tail_frames(o.echo.ticks, tick_len);
  }
  if (o.fade) plan.fade_frames = seconds_to_frames(*o.fade, o.rate);
  return plan;
}

}  // namespace modhost
