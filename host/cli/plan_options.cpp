#include "plan_options.h"

#include <string>

namespace modhost {

song_render render_asked(const options& o, uint32_t num_channels) {
  song_render r;
  r.rate = o.rate;
  r.buffer = o.buffer;
  r.volume = o.volume;
  r.muted = muted_channels(o, num_channels);
  r.seconds = o.seconds;
  r.loops = o.loops;
  r.echo_ticks = o.echo.ticks;
  r.fade = o.fade;
  return r;
}

render_plan song_plan(engine_host& host, const options& o) {
  return song_plan(host, render_asked(o, host.state().num_channels));
}

uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink, progress_bar* bar) {
  render_progress told;
  if (bar && bar->enabled()) {
    told = [&](uint64_t done) {
      bar->update(done, "order " + std::to_string(host.clock().order_pos) + " row " + std::to_string(host.row()));
    };
  }
  const uint64_t done = run_plan(host, plan, sink, told);
  if (bar) bar->finish();
  return done;
}

}  // namespace modhost
