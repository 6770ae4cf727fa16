#include "render_plan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace modhost {
namespace {

std::string position_text(engine_host& host) {
  song_clock c = host.clock();
  uint32_t channels = host.state().num_channels;
  uint32_t row = channels ? c.row_offset / channels : 0;
  return "order " + std::to_string(c.order_pos) + " row " + std::to_string(row);
}

}  // namespace

uint64_t seconds_to_frames(double seconds, uint32_t rate) {
  return static_cast<uint64_t>(std::llround(seconds * rate));
}

uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink,
                  progress_bar* bar) {
  std::vector<int16_t> buffer(2u * plan.buffer);
  uint64_t done = 0;
  auto play = [&](uint64_t frames) {
    while (frames > 0) {
      auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, plan.buffer));
      std::fill(buffer.begin(), buffer.begin() + 2 * n, int16_t{0});
      host.call(buffer.data(), n);
      sink(buffer.data(), n);
      frames -= n;
      done += n;
      if (bar && bar->enabled()) bar->update(done, position_text(host));
    }
  };
  play(plan.main_frames);
  if (plan.echo_tail_ticks > 0) {
    host.set_mode(0);
    song_clock c = host.clock();
    play(static_cast<uint64_t>(plan.echo_tail_ticks) * static_cast<uint64_t>(c.tick_len >> 8));
  }
  if (bar) bar->finish();
  return done;
}

render_plan song_plan(engine_host& host, const options& o) {
  render_plan plan;
  plan.buffer = o.buffer;
  if (o.seconds) {
    plan.main_frames = seconds_to_frames(*o.seconds, o.rate);
  } else {
    plan.main_frames = find_song_end(host, longest_song_seconds * o.rate);
    plan.echo_tail_ticks = o.echo.ticks;
  }
  return plan;
}

}  // namespace modhost
