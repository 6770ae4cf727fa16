// modhost check: for each song, what the handheld will do that its tracker
// did not, as text or JSON.

#include "report_json.h"
#include "engine_host.h"
#include "song_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "batch.h"
#include "option_kinds.h"
#include "subcommand.h"
#include "format/module_file.h"
#include "render_plan.h"
#include "open_song.h"
#include "stored_samples.h"
#include "song_walk.h"

namespace modhost {
namespace {

using json = nlohmann::ordered_json;

struct song_check {
  std::string path;
  song_walks walks;  // the song read from the file, its timing and both walks
  song_length handheld;
  sound_report sound;
  std::vector<finding> findings;

  const song_file& song() const { return *walks.song; }
};

// The song rendered as `render` renders it, at the master volume it has
// now, through a meter; the arena is put back as it was.
sound_level rendered_level(engine_host& host, const options& o) {
  const std::vector<uint8_t> start = host.snapshot();
  render_plan plan = song_plan(host, o);
  sound_level level;
  run_plan(host, plan, [&](const int16_t* f, uint32_t n) { add_frames(level, f, n); }, nullptr);
  host.restore(start);
  return level;
}

// The song is read and laid out once; each pass over it starts from the
// arena as the layout left it.
song_check check_song(const std::string& path, const options& o) {
  song_check c;
  c.path = path;
  const std::vector<uint8_t> bytes = read_song_bytes(path);
  song_session s = open_song(path, bytes, layout_for(o), 0, o.force);
  engine_host& host = *s.host;
  c.walks = walk_song(bytes, o.force ? signature_rule::any : signature_rule::known_only,
                      static_cast<double>(longest_song_seconds));
  c.handheld = handheld_length(host, o.rate);
  c.sound.packed_samples = find_stored_samples(bytes, s.song).any_packed;
  c.sound.sample_rate = o.rate;
  c.sound.volume = o.volume;
  c.sound.level = rendered_level(host, o);
  // The values beneath the limit show only at the lowest volume.
  if (c.sound.level.clipped > 0) {
    const std::vector<uint8_t> start = host.snapshot();
    host.set_master_volume(1);
    c.sound.quiet = rendered_level(host, o);
    host.restore(start);
    c.sound.first_clipped_row = played_row_at(host, s.song, *c.sound.level.first_clipped_frame);
  }
  c.findings = song_findings(bytes, c.walks, c.handheld, &c.sound);
  return c;
}

bool signature_known(const song_file& song) {
  return module_file::read_signature(song.header.data() + module_file::signature_offset).kind ==
         module_file::signature_kind::known;
}

// The keys of a song's object, in order; an unreadable song's has them all,
// null but for file and error.
constexpr const char* check_keys[] = {
    "file", "file_bytes", "error", "source", "signature", "signature_known", "channels", "duration_seconds", "capped",
    "tracker_duration_seconds", "tracker_end", "tracker_timing", "timing_reason", "peak_dbfs",
    "clipped_values", "suggested_volume", "findings"};

const char* end_name(walk_end end) {
  switch (end) {
    case walk_end::song_end: return "song_end";
    case walk_end::stopped: return "stopped";
    case walk_end::endless_loop: return "endless_loop";
    case walk_end::capped: return "capped";
  }
  return "";
}

json check_json(const song_check& c, bool verbose) {
  const sound_level& level = c.sound.level;
  const song_file& song = c.song();
  json j;
  put_file_name(j, "file", c.path);
  j["error"] = nullptr;
  j["source"] = source_name(song.source);
  j["signature"] = printable_signature(song.header);
  j["signature_known"] = signature_known(song);
  j["channels"] = song.num_channels;
  j["duration_seconds"] = json_seconds(c.handheld.seconds);
  j["capped"] = c.handheld.capped;
  j["tracker_duration_seconds"] = json_seconds(c.walks.tracker.seconds);
  j["tracker_end"] = end_name(c.walks.tracker.end);
  j["tracker_timing"] = timing_name(c.walks.timing.timing);
  j["timing_reason"] = c.walks.timing.reason.empty() ? json(nullptr) : json(c.walks.timing.reason);
  if (auto db = level.peak_dbfs()) {
    j["peak_dbfs"] = std::round(*db * 100) / 100 + 0.0;
  } else {
    j["peak_dbfs"] = nullptr;
  }
  j["clipped_values"] = level.clipped;
  const std::optional<uint32_t> volume = suggested_volume(c.sound);
  j["suggested_volume"] = volume ? json(*volume) : json(nullptr);
  json findings = json::array();
  for (const finding& f : c.findings) findings.push_back(finding_json(f, verbose));
  j["findings"] = findings;
  return j;
}

std::string check_text(const song_check& c, bool verbose) {
  const song_file& song = c.song();
  const std::string tracker_end = tracker_end_text(c.walks.tracker);
  const sound_level& level = c.sound.level;
  char line[512];
  std::string text = c.path + ": " +
                     source_name(song.source) +
                     ", signature \"" + printable_signature(song.header) + "\"" +
                     (signature_known(song) ? ", " : " (not a well-known one: read by its first byte), ") +
                     std::to_string(song.num_channels) + " channels, " +
                     std::to_string(song.song_length) + " order positions\n";
  text += "  length: " + minutes_text(c.handheld.seconds) + " on the handheld" +
          (c.handheld.capped ? " (the cap)" : "") + ", " + minutes_text(c.walks.tracker.seconds) +
          " in a tracker" + (tracker_end.empty() ? "" : " " + tracker_end) + "\n";
  // Said whenever the song sets a tempo that vertical-blank timing would read as a speed.
  if (c.walks.timing.timing == tracker_timing::vblank || !c.walks.timing.reason.empty()) {
    text += std::string("  tracker timing: ") + timing_words(c.walks.timing.timing) + " (" + c.walks.timing.reason +
            ")\n";
  }
  if (auto db = level.peak_dbfs()) {
    std::snprintf(line, sizeof line, "  sound: peak %.2f dBFS, %llu values held at the limit", *db,
                  static_cast<unsigned long long>(level.clipped));
    text += line;
    if (c.sound.quiet && suggested_volume(c.sound))
      text += ", --volume " + std::to_string(*suggested_volume(c.sound)) + " holds none";
    text += "\n";
  } else {
    text += "  sound: silent\n";
  }
  if (c.findings.empty()) return text + "  no findings\n";
  text += "  " + std::to_string(c.findings.size()) +
          (c.findings.size() == 1 ? " finding:\n" : " findings:\n");
  for (const finding& f : c.findings) {
    text += "    " + finding_text(f) + "\n";
    if (verbose && f.cells.size() > 1) {
      for (const cell_place& p : f.cells) {
        std::snprintf(line, sizeof line, "      %s: %X%02X", place_text(p).c_str(), p.command,
                      p.parameter);
        text += line + (p.detail.empty() ? "" : ": " + p.detail) + "\n";
      }
    }
  }
  return text;
}

}  // namespace

int run_check(const options& o) {
  bool strict_finding = false;
  json all = json::array();
  const int status = for_each_song<song_check>(
      o, [&](const std::string& path, song_turn&) { return check_song(path, o); },
      [&](const std::string& path, song_outcome<song_check>& outcome) {
    song_check c;
    try {
      c = std::move(outcome.take());
    } catch (const std::exception& e) {
      if (o.json) all.push_back(error_json(check_keys, path, e.what()));
      throw;
    }
    for (const finding& f : c.findings) strict_finding = strict_finding || finding_is_strict(f.kind);
    if (o.json) {
      all.push_back(check_json(c, o.verbose));
    } else {
      std::string text = check_text(c, o.verbose);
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
  force_option(app, o, unknown_signature);
  jobs_option(app, o);
}

}  // namespace

extern const subcommand check_subcommand{
    "check", "SONG...", "a song file", true, "what the handheld does otherwise than a tracker",
    "SONG... [--json] [--strict] [--verbose] [options]",
    "Tells, for each song, what the handheld will do that its tracker did not: cells\n"
    "whose command the engine reads otherwise or ignores, in rows that play here or\n"
    "in the tracker (those in rows neither reaches make one line), problems of the\n"
    "file, the directives and echo levels of the sample names, values held at the\n"
    "output limit in a render (with the --rate, --echo and --volume given), and the\n"
    "song's length here and in a tracker (ProTracker's reading as openmpt123 has it,\n"
    "vertical-blank timing guessed as it guesses). --json: one object for each song\n"
    "given, keys file, error, source, signature, signature_known, channels,\n"
    "duration_seconds, capped, tracker_duration_seconds, tracker_end, tracker_timing,\n"
    "timing_reason, peak_dbfs, clipped_values, suggested_volume and findings (kind,\n"
    "kind_name, order, pattern, row, channel, command, parameter, sample, count,\n"
    "message). Exit status 0 when every song was read, 1 when one could not be;\n"
    "with --strict 3 when a finding of the commands, the file or the sound was made.\n",
    define_check, nullptr, run_check};

}  // namespace modhost
