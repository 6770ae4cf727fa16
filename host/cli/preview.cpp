// modhost preview: one sample alone, through the engine's preview record.

#include <algorithm>
#include <array>

#include "channel_state.h"
#include "song_data.h"
#include "batch.h"
#include "option_kinds.h"
#include "subcommand.h"
#include "output_path.h"
#include "records.h"
#include "plan_options.h"
#include "sample_preview.h"
#include "open_song.h"
#include "sound_file.h"
#include "tables.h"

namespace modhost {

int run_preview(const options& o) {
  output_names outputs(o);
  std::string out_path = outputs.for_song(o.input(), "-s" + std::to_string(o.sample) + ".wav");
  pcm_format format = pcm_format_for(out_path);
  layout_options l = layout_for(o);
  song_session s = open_song(o.input(), l, 0, o.force);
  if (!outputs.claim(out_path)) {
    outputs.skip(out_path);
    return outputs.skipped_status();
  }
  const uint32_t index = o.sample - 1;
  engine_host& host = *s.host;
  const preview_start started = start_preview(host, s.song, s.layout, index, o.note, o.rate);
  if (started.empty) throw file_error(o.input() + ": sample " + std::to_string(o.sample) + " is empty");

  render_plan plan;
  plan.buffer = o.buffer;
  plan.main_frames = o.seconds ? seconds_to_frames(*o.seconds, o.rate) : started.main_frames;
  if (!o.seconds) {
    plan.tail_frames = echo_tail_frames(o.echo.ticks, host.clock().tick_len);
  }

  sound_writer out(out_path, format, o.rate, 2);
  progress_bar bar(format != pcm_format::stdout_raw16 && progress_bar::stderr_is_terminal(),
                   plan.total_frames(), o.rate);
  run_plan(host, plan, [&](const int16_t* f, uint32_t n) { out.write16(f, n); }, &bar);
  if (!out.commit(o.force)) outputs.skip(out_path);
  return outputs.skipped_status();
}

namespace {

void define_preview(CLI::App& app, options& o) {
  whole_number_option(app, "--sample", "N", "sample number, 1 to 31 (required)", o.sample, 1, 31)
      ->default_str("");
  text_option(app, "--note", "NOTE", "note name C-0 to B-4, such as C-2 or F#3", "C-2",
              [&o](const std::string& v) {
                auto n = parse_note_name(v);
                if (!n) throw usage_error("--note wants a note from C-0 to B-4 such as C-2, not '" + v + "'");
                o.note = *n;
              });
  seconds_option(app, "--seconds", "length, 0 to 3600", "until the sample ends, 2 s for a loop", o.seconds);
  output_option(app, o, "as for render", "SONG's name with -sN.wav, beside it");
  force_option(app, o, replace_or_unknown());
  rate_option(app, o);
  echo_option(app, o);
  volume_option(app, o);
  buffer_option(app, o);
}

void check_preview(const options& o) {
  if (o.sample == 0) throw usage_error("preview wants --sample N (1 to 31)");
}

}  // namespace

extern const subcommand preview_subcommand{
    "preview", "SONG", "a song file", false, "play one sample alone",
    "SONG --sample N [--note NOTE] [--seconds S] [-o OUT]",
    "Plays one sample alone, as the handheld's sample preview does.\n", define_preview, check_preview,
    run_preview};

}  // namespace modhost
