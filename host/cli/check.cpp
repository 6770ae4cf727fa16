// modhost check: for each song, what the handheld will do that its tracker
// did not, as text or JSON: the host's report (song_report.h) of each file.

#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "batch.h"
#include "input_file.h"
#include "open_song.h"
#include "option_kinds.h"
#include "report_json.h"
#include "song_report.h"
#include "song_report_json.h"
#include "subcommand.h"

namespace modhost {
namespace {

using json = nlohmann::ordered_json;

check_request request_of(const options& o) {
  check_request r;
  r.layout = layout_for(o);
  r.buffer = o.buffer;
  r.seconds = o.seconds;
  r.force = o.force;
  if (o.timing == "vblank") r.timing = tracker_timing::vblank;
  if (o.timing == "cia") r.timing = tracker_timing::cia;
  if (o.tracker_channels != 0) r.channels = o.tracker_channels;
  return r;
}

// The report of one file; a file that is no song throws as opening it does.
check_report check_file(const std::string& path, const options& o) {
  const std::vector<uint8_t> bytes = read_song_bytes(path);
  check_request request = request_of(o);
  if (o.mute != 0 || o.solo != 0) {
    // A channel the song lacks is bad usage.
    const parse_result song = parse_song(bytes, o.force ? signature_rule::any : signature_rule::known_only);
    if (song.song) request.muted = muted_channels(o, song.song->num_channels);
  }
  check_report r;
  try {
    r = check_song_bytes(bytes, request);
  } catch (const std::bad_alloc&) {
    throw file_error(path + ": the song does not fit in the engine's memory");
  }
  switch (r.failure) {
    case open_failure::none: break;
    case open_failure::bad_options: throw usage_error(r.error);
    case open_failure::not_a_song:
    case open_failure::too_large: throw file_error(path + ": " + r.error);
  }
  return r;
}

}  // namespace

int run_check(const options& o) {
  bool strict_finding = false;
  json all = json::array();
  const int status = for_each_song<check_report>(
      o, [&](const std::string& path, song_turn&) { return check_file(path, o); },
      [&](const std::string& path, song_outcome<check_report>& outcome) {
    check_report c;
    try {
      c = std::move(outcome.take());
    } catch (const std::exception& e) {
      if (o.json) all.push_back(error_json(check_report_keys(), path, e.what()));
      throw;
    }
    for (const finding& f : c.findings) strict_finding = strict_finding || finding_is_strict(f.kind);
    if (o.json) {
      all.push_back(check_report_json(c, path, o.verbose));
    } else {
      std::string text = check_report_text(c, path, o.verbose);
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
  });
  if (o.json) {
    std::string text = all.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  if (status != 0) return status;
  return o.strict && strict_finding ? 3 : 0;
}

namespace {

void define_check(CLI::App& app, options& o) {
  flag_option(app, "--json",
              "a JSON array with one object for each song given instead of text (an unreadable song: "
              "file and error, the other keys null; lengths to the millisecond)",
              o.json);
  flag_option(app, "--strict", "exit status 3 when a finding of the commands, the file or the sound "
              "was made", o.strict);
  flag_option(app, "-v,--verbose", "list every cell of a repeated finding and of the rows never reached",
              o.verbose);
  rate_option(app, o);
  seconds_option(app, "--seconds", "render only round(S x rate) frames for the sound, 0 to 3600",
                 "to the song's end", o.seconds);
  echo_option(app, o);
  volume_option(app, o);
  channel_options(app, o);
  timing_option(app, o);
  text_option(app, "--channels", "4|8",
              "how many channels the song's tracker reads in a \"M.K.\" file (the handheld reads 4)",
              "as trackers tell an 8-channel one", [&o](const std::string& v) {
                if (v != "4" && v != "8") throw usage_error("--channels wants 4 or 8, not '" + v + "'");
                o.tracker_channels = v == "8" ? 8 : 4;
              });
  force_option(app, o, unknown_signature);
  jobs_option(app, o);
}

}  // namespace

extern const subcommand check_subcommand{
    "check", "SONG...", "a song file", true, "what the handheld does otherwise than a tracker",
    "SONG... [--json] [--strict] [--verbose] [options]",
    "Tells, for each song, whether it plays on the handheld as written and how long it\n"
    "plays in step with its tracker (the same rows at the same times, to the first row\n"
    "where they part and why), then what the handheld will do that its tracker did\n"
    "not, weightiest first, each with what it does to the song (form, pitch, volume,\n"
    "timbre, none): cells whose command the engine reads otherwise or ignores, in rows\n"
    "that play here or in the tracker (those in rows neither reaches make one line),\n"
    "problems of the file, the directives and echo levels of the sample names, values\n"
    "held at the output limit in a render (with the --rate, --echo and --volume\n"
    "given), and the song's length here and in a tracker (ProTracker's reading as\n"
    "libopenmpt has it; vertical-blank timing and an 8-channel \"M.K.\" file guessed as\n"
    "trackers guess them, each guess with its reason, --timing and --channels over\n"
    "them). --json: one object for each song given, keys file, file_bytes, error,\n"
    "verdict, plays_as_written, in_step_seconds, parting (order, pattern, row, seconds, cause,\n"
    "tracker, handheld), source, signature, signature_known, channels,\n"
    "tracker_channels, channels_reason, duration_seconds, capped,\n"
    "tracker_duration_seconds, tracker_end, tracker_timing, timing_reason, peak_dbfs,\n"
    "clipped_values, suggested_volume and findings (kind, kind_name, effect, order,\n"
    "pattern, row, channel, command, parameter, sample, count, message). Exit status 0\n"
    "when every song was read, 1 when one could not be; with --strict 3 when a finding\n"
    "of the commands, the file or the sound was made.\n",
    define_check, nullptr, run_check};

}  // namespace modhost
