/*
 * Turns a song file's bytes into the check's report, and that report into a verdict and text. The
 * bytes are opened for the engine, then read again for the two walks; after that the engine's
 * length is found, the planned stretch rendered through a meter, and the findings and the time in
 * step drawn from the results. The length, the renders and the search for the first clipped row
 * share one engine_host, so a render puts back the state it started from. The text functions work
 * from the finished report and need one without a failure.
 */
#include "song_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "format/module_file.h"
#include "render_plan.h"
#include "stored_samples.h"

namespace modhost {
namespace {

// The song rendered by the plan, at the master volume the host has now,
// through a meter; the arena is put back as it was.
sound_level rendered_level(engine_host& host, const render_plan& plan) {
  // Two renders at different volumes, and the lookup of the clipped row after them, use the same
  // host. Without this snapshot the second render would start where the first one stopped.
  const std::vector<uint8_t> start = host.snapshot();
  sound_level level;
  run_plan(host, plan, [&](const int16_t* f, uint32_t n) { add_frames(level, f, n); });
  host.restore(start);
  return level;
}

// A song_file does not record whether its signature was a known one, so the header's bytes are
// read again. The answer can be no when the song was read with force.
bool signature_known(const song_file& song) {
  return module_file::read_signature(song.header.data() + module_file::signature_offset).kind ==
         module_file::signature_kind::known;
}

}  // namespace

// An empty list of findings satisfies all_of, so the step is tested by itself: a song that drifts
// from its tracker with no finding to say so still does not play as written.
bool check_report::plays_as_written() const {
  if (!in_step.to_the_end()) return false;
  return std::all_of(findings.begin(), findings.end(),
                     [](const finding& f) { return f.effect == finding_effect::none; });
}

// On failure the report comes back early with the failure and its error; check_report_text must
// not be given such a report, since song() dereferences walks.song.
check_report check_song_bytes(std::span<const uint8_t> bytes, const check_request& request) {
  check_report r;
  song_opening opened = open_song_bytes(bytes, request.layout, 0, request.force);
  if (!opened.session) {
    r.failure = opened.failure;
    r.error = opened.error;
    return r;
  }
  engine_host& host = *opened.session->host;
  // walk_song reads the bytes anew, so it has to be given the same leniency as the open above.
  // With known_only here, a forced module would open and then be refused as no song.
  const signature_rule rule = request.force ? signature_rule::any : signature_rule::known_only;
  r.walks = walk_song(bytes, rule, static_cast<double>(request.cap_seconds), request.timing, request.channels);
  if (!r.walks.song) {
    r.failure = open_failure::not_a_song;
    r.error = r.walks.error;
    return r;
  }
  const uint32_t rate = request.layout.sample_rate;
  // The cap in frames, worked out in 64 bits: 1800 seconds at 44100 frames a second are 79,380,000
  // frames.
  const uint64_t cap = request.cap_seconds * rate;
  const uint64_t frames = find_song_end(host, cap);
  // Reaching the cap exactly counts as capped too. The rate is not 0 here, as the open refuses
  // options outside their ranges.
  r.handheld = {static_cast<double>(frames) / rate, frames >= cap};
  song_render asked;
  asked.rate = rate;
  asked.buffer = request.buffer;
  asked.volume = request.layout.master_volume;
  asked.muted = request.muted;
  asked.seconds = request.seconds;
  asked.echo_ticks = request.layout.echo_ticks;
  asked.cap_seconds = request.cap_seconds;
  // One plan serves both renders, so the loud and the quiet level measure the same stretch of the
  // song.
  const render_plan plan = song_plan(host, asked);
  r.sound.sample_rate = rate;
  r.sound.volume = request.layout.master_volume;
  r.sound.echo_ticks = request.layout.echo_ticks;
  r.sound.packed_samples = find_stored_samples(bytes, opened.session->song).any_packed;
  r.sound.level = rendered_level(host, plan);
  // The values beneath the limit show only at the lowest volume.
  if (r.sound.level.clipped > 0) {
    // Taken before the volume is lowered: the restore inside rendered_level goes back to the state
    // it found, which by then has volume 1.
    const std::vector<uint8_t> start = host.snapshot();
    host.set_master_volume(1);
    r.sound.quiet = rendered_level(host, plan);
    host.restore(start);
    // Needs first_clipped_frame to be set whenever clipped is above 0, for it is dereferenced
    // without a test.
    r.sound.first_clipped_row = played_row_at(host, opened.session->song, *r.sound.level.first_clipped_frame);
  }
  // Comes after the walks, the length and the sound are complete, because the findings are drawn
  // from all three.
  r.findings = song_findings(bytes, r.walks, r.handheld, &r.sound);
  r.in_step = measure_in_step(r.walks);
  return r;
}

std::string verdict_text(const check_report& report) {
  if (report.plays_as_written()) return "plays as written";
  std::vector<finding_effect> effects;
  // Parting from the tracker counts as an effect on the form even when no finding names one. It
  // also keeps the list from being empty below: a report that does not play as written has either
  // this or a finding with an effect.
  if (!report.in_step.to_the_end()) effects.push_back(finding_effect::form);
  for (const finding& f : report.findings) {
    if (f.effect != finding_effect::none && std::find(effects.begin(), effects.end(), f.effect) == effects.end())
      effects.push_back(f.effect);
  }
  // The enum's own order decides the order of the words, so moving a finding_effect value changes
  // the verdict. A song out of step with two volume findings reads "departs from its tracker:
  // form, volume".
  std::sort(effects.begin(), effects.end());
  std::string text = "departs from its tracker:";
  for (size_t i = 0; i < effects.size(); ++i) text += (i ? ", " : " ") + std::string(finding_effect_name(effects[i]));
  return text;
}

std::string check_report_text(const check_report& c, const std::string& name, bool verbose) {
  const song_file& song = c.song();
  const std::string tracker_end = tracker_end_text(c.walks.tracker);
  const sound_level& level = c.sound.level;
  char line[512];
  std::string text = name + ": " + verdict_text(c) + "\n";
  text += "  " + in_step_text(c.in_step) + "\n";
  text += std::string("  ") + source_name(song.source) + ", signature \"" + printable_signature(song.header) + "\"" +
          (signature_known(song) ? ", " : " (not a well-known one: read by its first byte), ") +
          std::to_string(song.num_channels) + " channels, " + std::to_string(song.song_length) +
          " order positions\n";
  const uint32_t tracker_channels = c.walks.tracker_reading().num_channels;
  if (tracker_channels != song.num_channels || !c.walks.channels_reason.empty()) {
    text += "  tracker channels: " + std::to_string(tracker_channels) + " (" + c.walks.channels_reason + ")\n";
  }
  text += "  length: " + minutes_text(c.handheld.seconds) + " on the handheld" +
          (c.handheld.capped ? " (the cap)" : "") + ", " + minutes_text(c.walks.tracker.seconds) + " in a tracker" +
          (tracker_end.empty() ? "" : " " + tracker_end) + "\n";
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
  text += "  " + std::to_string(c.findings.size()) + (c.findings.size() == 1 ? " finding:\n" : " findings:\n");
  for (const finding& f : c.findings) {
    text += "    " + report_line(f) + "\n";
    if (verbose && f.cells.size() > 1) {
      for (const cell_place& p : f.cells) {
        // Command and parameter are joined as trackers write them: command 12 with parameter 64
        // prints as C40. The detail is added outside the buffer, so its length is not bound by it.
        std::snprintf(line, sizeof line, "      %s: %X%02X", place_text(p).c_str(), p.command, p.parameter);
        text += line + (p.detail.empty() ? "" : ": " + p.detail) + "\n";
      }
    }
  }
  return text;
}

}  // namespace modhost
