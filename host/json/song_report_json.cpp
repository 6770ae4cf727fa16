/*
 * Flattens a finished check report into one JSON object for a song. check_report_json copies the
 * handheld's and the tracker's results side by side, turns absent optionals and empty reasons into
 * null, and leaves file names, findings and time rounding to the shared helpers. The key list is
 * handed out separately, so that a caller can build an object of the same shape for a song that
 * has no report.
 */
#include "song_report_json.h"

#include <cmath>

#include "format/module_file.h"
#include "report_json.h"

namespace modhost {
namespace {

using json = nlohmann::ordered_json;

// Must match the keys check_report_json assigns, in the same order: nothing in the code ties the
// two together, so a key added to one has to be added to the other.
constexpr const char* keys[] = {
    "file", "file_bytes", "error", "verdict", "plays_as_written", "in_step_seconds", "parting", "source", "signature",
    "signature_known", "channels", "tracker_channels", "channels_reason", "duration_seconds", "capped",
    "tracker_duration_seconds", "tracker_end", "tracker_timing", "timing_reason", "peak_dbfs", "clipped_values",
    "suggested_volume", "findings"};

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new walk_end; the empty string covers a value outside the enum.
const char* end_name(walk_end end) {
  switch (end) {
    case walk_end::song_end: return "song_end";
    case walk_end::stopped: return "stopped";
    case walk_end::endless_loop: return "endless_loop";
    case walk_end::capped: return "capped";
  }
  return "";
}

json row_json(const std::optional<timeline_row>& row) {
  if (!row) return nullptr;
  return json{{"order", row->order}, {"pattern", row->pattern}, {"row", row->row},
              {"seconds", json_seconds(row->start_seconds)}};
}

// The first parting: the row that makes them part and its cause, and where
// each of them is then (null for one that has ended).
json parting_json(const in_step_measure& m) {
  // Null when the measure holds no parting, so the nested keys exist only with one.
  if (!m.first_parting) return nullptr;
  const parting& p = *m.first_parting;
  return json{{"order", p.cause_row.order},   {"pattern", p.cause_row.pattern},
              {"row", p.cause_row.row},       {"seconds", json_seconds(p.seconds)},
              {"cause", p.cause},             {"tracker", row_json(p.tracker)},
              {"handheld", row_json(p.handheld)}};
}

}  // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const char* const> check_report_keys() { return keys; }

json check_report_json(const check_report& c, const std::string& file, bool verbose) {
  const sound_level& level = c.sound.level;
  const song_file& song = c.song();
  json j;
  put_file_name(j, "file", file);
  // Set here, though null, to hold its place after the file keys.
  j["error"] = nullptr;
  j["verdict"] = verdict_text(c);
  j["plays_as_written"] = c.plays_as_written();
  j["in_step_seconds"] = json_seconds(c.in_step.seconds);
  j["parting"] = parting_json(c.in_step);
  j["source"] = source_name(song.source);
  j["signature"] = printable_signature(song.header);
  // Read from the raw header bytes, not from the printable text above.
  j["signature_known"] = module_file::read_signature(song.header.data() + module_file::signature_offset).kind ==
                         module_file::signature_kind::known;
  j["channels"] = song.num_channels;
  j["tracker_channels"] = c.walks.tracker_reading().num_channels;
  j["channels_reason"] = c.walks.channels_reason.empty() ? json(nullptr) : json(c.walks.channels_reason);
  j["duration_seconds"] = json_seconds(c.handheld.seconds);
  j["capped"] = c.handheld.capped;
  j["tracker_duration_seconds"] = json_seconds(c.walks.tracker.seconds);
  j["tracker_end"] = end_name(c.walks.tracker.end);
  j["tracker_timing"] = timing_name(c.walks.timing.timing);
  j["timing_reason"] = c.walks.timing.reason.empty() ? json(nullptr) : json(c.walks.timing.reason);
  // Hundredths of a decibel: -3.456 becomes -3.46, and -0.004 becomes 0.0 rather than -0.0.
  if (auto db = level.peak_dbfs()) {
    j["peak_dbfs"] = std::round(*db * 100) / 100 + 0.0;
  } else {
    j["peak_dbfs"] = nullptr;
  }
  j["clipped_values"] = level.clipped;
  const std::optional<uint32_t> volume = suggested_volume(c.sound);
  j["suggested_volume"] = volume ? json(*volume) : json(nullptr);
  // Begins as an array, so a song without findings gives [] and not null.
  json findings = json::array();
  for (const finding& f : c.findings) findings.push_back(finding_json(f, verbose));
  j["findings"] = findings;
  return j;
}

}  // namespace modhost
