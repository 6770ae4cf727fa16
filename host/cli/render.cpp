// modhost render: a song through the engine into a sound file.

#include <algorithm>

#include "byte_order.h"
#include "commands.h"
#include "output_path.h"
#include "render_plan.h"
#include "song_session.h"
#include "sound_file.h"

namespace modhost {
namespace {

constexpr uint32_t render_copy_bytes = 60001;  // indices 0..60000

}  // namespace

int run_render(const options& o) {
  std::string out_path = o.output.empty() ? default_output(o.input(), ".wav") : o.output;
  pcm_format format = pcm_format_for(out_path);
  if (out_path != "-" && out_path == o.input()) throw usage_error(out_path + ": output would replace the song");
  song_session s = open_song(o.input(), layout_for(o), o.copy8.empty() ? 0 : render_copy_bytes + 16, o.force);
  check_order(s, o);
  check_writable(out_path);
  if (!o.copy8.empty()) check_writable(o.copy8);

  engine_host& host = *s.host;
  render_plan plan = song_plan(host, o);

  uint32_t copy_address = 0;
  if (!o.copy8.empty()) {
    copy_address = host.memory().allocate(render_copy_bytes, 4);
    player_state& st = host.state();
    st.render_buf = swap32(copy_address);
    st.render_pos = 0;
    st.render_step = static_cast<int32_t>(swap32(o.copy_step));
  }

  sound_writer out(out_path, format, o.rate, 2);
  progress_bar bar(format != pcm_format::stdout_raw16 && progress_bar::stderr_is_terminal(),
                   plan.main_frames, o.rate);
  run_plan(host, plan, [&](const int16_t* f, uint32_t n) { out.write16(f, n); }, &bar);

  if (!o.copy8.empty()) {
    auto produced = static_cast<int32_t>(swap32(static_cast<uint32_t>(host.state().render_pos)));
    uint32_t count = static_cast<uint32_t>(std::clamp<int32_t>(produced, 0, render_copy_bytes));
    write_bytes(o.copy8, host.memory().at(copy_address), count, std::max<uint32_t>(1, o.rate / o.copy_step));
  }
  out.commit();
  return 0;
}

}  // namespace modhost
