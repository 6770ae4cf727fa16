// modhost render: songs through the engine into sound files.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "batch.h"
#include "option_kinds.h"
#include "subcommand.h"
#include "output_path.h"
#include "plan_options.h"
#include "open_song.h"
#include "sound_file.h"
#include "summary.h"

namespace modhost {
namespace {

// One file a song renders to: the whole song, or one channel of it.
struct render_target {
  std::string path;
  uint32_t muted = 0;  // channels silent in it, on top of the plan's
};

void say(const options& o, const std::string& line) {
  if (!o.quiet) say_line(line);
}

void render_song(const options& o, const std::string& input, output_names& outputs,
                 song_turn& turn) {
  // The outputs are named and claimed in the order the songs were given.
  song_turn::hold naming = turn.wait();
  const std::string out_path = outputs.for_song(input, ".wav");
  const pcm_format format = pcm_format_for(out_path);
  if (o.stems && is_direct_target(out_path)) {
    throw usage_error("--stems writes files beside " + out_path + ", which is not a file");
  }
  song_session s = open_song(input, layout_for(o), o.copy8.empty() ? 0 : render_copy_bytes + 16, o.force);
  check_order(s, o);
  engine_host& host = *s.host;
  const render_plan plan = song_plan(host, o);

  std::vector<render_target> targets;
  if (o.stems) {
    for (uint32_t c = 0; c < s.song.num_channels; ++c) {
      if ((plan.muted >> c & 1u) == 0) targets.push_back({stem_output(out_path, c + 1), ~(1u << c)});
    }
    // A stem for each sounding channel: with none, the song has no file to
    // give, which is a failure of that song rather than a silent success.
    if (targets.empty()) {
      throw file_error(input + ": every one of its " + std::to_string(s.song.num_channels) +
                       " channels is muted: --stems writes no file");
    }
  } else {
    targets.push_back({out_path, 0});
  }
  bool all_free = true;
  for (const auto& t : targets) {
    if (!outputs.claim(t.path)) {
      outputs.skip(t.path);
      all_free = false;
    }
  }
  if (!o.copy8.empty() && !outputs.claim(o.copy8, "--copy8")) {
    outputs.skip(o.copy8);
    all_free = false;
  }
  if (!all_free) return;
  naming.release();

  uint32_t copy_address = 0;
  if (!o.copy8.empty()) {
    copy_address = host.start_render_copy(o.copy_step);
  }

  // Each target starts from the song as laid out.
  const std::vector<uint8_t> start = targets.size() > 1 ? host.snapshot() : std::vector<uint8_t>{};
  for (const auto& t : targets) {
    if (!start.empty()) host.restore(start);
    render_plan one = plan;
    one.muted |= t.muted;
    sound_writer out(t.path, format, o.rate, 2);
    progress_bar bar(!o.quiet && format != pcm_format::stdout_raw16 && !songs_at_once() &&
                         progress_bar::stderr_is_terminal(),
                     one.total_frames(), o.rate);
    // The level is for the summary line alone, which --quiet leaves out.
    sound_level levels;
    const bool measure = !o.quiet;
    const uint64_t frames = run_plan(host, one,
                                     [&](const int16_t* f, uint32_t n) {
                                       if (measure) add_frames(levels, f, n);
                                       out.write16(f, n);
                                     },
                                     &bar);
    if (!o.copy8.empty()) {
      // One target only: --copy8 goes without --stems.
      if (!write_bytes(o.copy8, host.memory().at(copy_address), host.render_copy_count(),
                       std::max<uint32_t>(1, o.rate / o.copy_step), o.force)) {
        outputs.skip(o.copy8);
      }
    }
    if (!out.commit(o.force)) {
      outputs.skip(t.path);
      continue;
    }
    say(o, summary_line(t.path == "-" ? "standard output" : t.path, frames, o.rate, levels));
    if (o.verbose && !o.quiet) {
      say(o, "  " + std::to_string(s.song.num_channels) + " channels, " + std::to_string(o.rate) +
                 " Hz, echo ring " + std::to_string(s.layout.echo_bytes) + " bytes, " +
                 std::to_string(frames) + " frames rendered");
    }
  }
}

}  // namespace

int run_render(const options& o) {
  output_names outputs(o);
  if (!o.output.empty() && !outputs.to_folder()) pcm_format_for(o.output);
  // A song's render gives nothing to put but its failure: what it tells goes
  // to standard error in its place (say, report).
  struct rendered {};
  const int status = for_each_song<rendered>(
      o,
      [&](const std::string& input, song_turn& turn) {
        render_song(o, input, outputs, turn);
        return rendered{};
      },
      [](const std::string&, song_outcome<rendered>& outcome) { outcome.take(); });
  return std::max(status, outputs.skipped_status());
}

namespace {

void define_render(CLI::App& app, options& o) {
  output_option(app, o,
                ".wav (16-bit), .flac, .raw (s16le stereo) or - for raw PCM on standard output; "
                "a name ending in / is a folder (made if missing) for every song's default name",
                "SONG's name with .wav, beside it");
  song_options(app, o);
  flag_option(app, "--stems", "one file per channel, OUT's name with .ch1, .ch2 ..., each the song "
                              "with only that channel sounding",
              o.stems);
  force_option(app, o, replace_or_unknown());
  quiet_option(app, o, "no summary line, no progress bar");
  jobs_option(app, o);
  flag_option(app, "-v,--verbose", "after each summary line, the layout: channels, rate, echo ring, "
                                   "frames rendered",
              o.verbose);
  text_option(app, "--copy8", "FILE", "write the engine's 8-bit mono render copy (.wav or raw bytes)",
              "none", [&o](const std::string& v) {
                if (v.empty()) throw usage_error("--copy8 wants a file name");
                if (v == "-") throw usage_error("--copy8 writes a file, not standard output");
                o.copy8 = v;
              });
  whole_number_option(app, "--copy-step", "K", "copy every K-th frame, 1 to 65535", o.copy_step, 1, 65535);
}

void check_render(const options& o) {
  if (o.inputs.size() > 1 && !o.copy8.empty()) throw usage_error("--copy8 takes one song");
  if (o.stems && !o.copy8.empty()) throw usage_error("--copy8 goes without --stems");
  if (o.stems && o.output == "-") throw usage_error("--stems writes files, not standard output");
  if (o.copy_step != 1 && o.copy8.empty()) throw usage_error("--copy-step goes with --copy8");
}

}  // namespace

extern const subcommand render_subcommand{
    "render", "SONG...", "a song file", true, "render to a sound file", "SONG... [-o OUT] [options]",
    "Renders a module file or a song database through the engine, as the handheld\n"
    "plays it. Without --seconds the song plays to the row where it first comes back\n"
    "to an order position it has already played (--loops N: the N-th time), or to\n"
    "the end of the tick in which a row sets speed 0, at most 30 minutes. After each\n"
    "output one line on standard error gives its name, duration, peak level in dBFS\n"
    "and the number of values the output stage clipped.\n"
    "Each output is written as .NAME.part-XXXXXX beside it, synced, read back and put\n"
    "in place when done; without --force never over a file of that name (a link\n"
    "included), even one made while the song rendered: that song is then skipped,\n"
    "and the run ends with exit status 1. With --force a link there is replaced, never\n"
    "written through; a device or a pipe named itself is written in place. A failure\n"
    "or a signal removes the temporary, except SIGKILL, which cannot be caught and\n"
    "leaves it behind.\n",
    define_render, check_render, run_render};

}  // namespace modhost
