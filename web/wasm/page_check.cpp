// The page's check of a song: the host's report of `modhost check`
// (song_report.h) with the page's options, in the check's words. The result
// goes to page_output() as lines of tab-separated fields:
//
//   verdict  <"plays as written", or "departs from its tracker: form, ...">
//   in-step  <"in step with the tracker ..." as the text report says it>  <seconds in step>
//   parting  <order> <row> of the row whose cells make them part, then the
//            handheld's <order> <row> when they part (both empty when it
//            has ended); no line when they are in step to the end
//   length   <on the handheld>  <in a tracker>
//   sound    <peak dBFS or "silent">  <values held at the limit>
//   finding  <kind>  <the line modhost check prints>  <order,pattern,row,channel;...>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "page_api.h"
#include "song_report.h"

// Checks a song file with the page's options (rate, echo, volume, the
// channels muted). 1 with the lines above in page_output(); 0 with
// page_message() when the bytes are no song.
PAGE_EXPORT(song_check)
uint32_t song_check(const uint8_t* bytes, uint32_t size, uint32_t rate, int32_t echo_ticks, int32_t echo_feedback,
                    uint32_t volume, uint32_t muted) {
  if (!page_input_fits(size, 6)) return 0;  // the song laid out, its walks and its render
  modhost::check_request request;
  request.layout.sample_rate = rate;
  request.layout.echo_ticks = echo_ticks;
  request.layout.echo_feedback = echo_feedback;
  request.layout.master_volume = volume;
  request.muted = muted;
  request.cap_seconds = page_longest_song_seconds;
  const modhost::check_report report = modhost::check_song_bytes(std::span<const uint8_t>(bytes, size), request);
  if (report.failure != modhost::open_failure::none) return page_fail(report.error);

  char line[96];
  std::snprintf(line, sizeof line, "%.3f", report.in_step.seconds);
  std::string out = "verdict\t" + modhost::verdict_text(report) + "\n";
  out += "in-step\t" + in_step_text(report.in_step) + "\t" + line + "\n";
  if (const auto& parting = report.in_step.first_parting) {
    out += "parting\t" + std::to_string(parting->cause_row.order) + "\t" + std::to_string(parting->cause_row.row) + "\t" +
           (parting->handheld ? std::to_string(parting->handheld->order) + "\t" + std::to_string(parting->handheld->row)
                              : std::string("\t")) +
           "\n";
  }
  out += "length\t" + minutes_text(report.handheld.seconds) + (report.handheld.capped ? " (the cap)" : "") + "\t" +
         minutes_text(report.walks.tracker.seconds) + "\n";
  if (auto db = report.sound.level.peak_dbfs()) {
    std::snprintf(line, sizeof line, "sound\tpeak %.2f dBFS\t%llu\n", *db,
                  static_cast<unsigned long long>(report.sound.level.clipped));
  } else {
    std::snprintf(line, sizeof line, "sound\tsilent\t0\n");
  }
  out += line;
  for (const finding& f : report.findings) {
    out += std::string("finding\t") + finding_kind_name(f.kind) + "\t" + report_line(f) + "\t";
    for (const cell_place& p : f.cells) {
      out += std::to_string(p.order) + "," + std::to_string(p.pattern) + "," + std::to_string(p.row) + "," +
             std::to_string(p.channel) + ";";
    }
    out += "\n";
  }
  page_keep_output(out);
  return 1;
}
