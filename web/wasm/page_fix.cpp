// The page's fix of a song: `modhost fix`'s mends as a function of bytes
// (host/song_fix.h), the fixed song in page_output() and what was mended and
// what is left in the check's words, as lines of tab-separated fields in a
// second output, page_fix_report():
//
//   changed  0 | 1
//   timing   <the tracker timing the fix read the song with>
//   in_step  <how long it plays in step with the tracker, before and after>
//   mended   <the line modhost fix prints>
//   left     <the line modhost fix prints>

#include <cstdint>
#include <span>
#include <string>

#include "page_api.h"
#include "song_check.h"
#include "song_fix.h"

namespace {
std::string report;
}  // namespace

// Fixes a song file as `modhost fix` does with its defaults. 1 with the
// fixed bytes in page_output() (a module, or a song database for a
// database); 0 with page_message() when the bytes are no song.
PAGE_EXPORT(song_fix) uint32_t song_fix(const uint8_t* bytes, uint32_t size) {
  // The module, its unmended copy, the fixed song's bytes and walks, the output.
  if (!page_input_fits(size, 8)) return 0;
  const fix_result fixed = fix_song(std::span<const uint8_t>(bytes, size));
  if (!fixed.error.empty()) return page_fail(fixed.error);
  report = std::string("changed\t") + (fixed.changed ? "1" : "0") + "\n";
  report += std::string("timing\t") + timing_name(fixed.timing.timing) +
            (fixed.timing.reason.empty() ? "" : " (" + fixed.timing.reason + ")") + "\n";
  report += "in_step\t" + in_step_change_text(fixed) + "\n";
  for (const finding& f : fixed.mended) report += "mended\t" + finding_text(f) + "\n";
  for (const finding& f : fixed.left) report += "left\t" + finding_text(f) + "\n";
  page_keep_output(fixed.bytes);
  return 1;
}

PAGE_EXPORT(page_fix_report) const char* page_fix_report() { return report.c_str(); }
PAGE_EXPORT(page_fix_report_size) uint32_t page_fix_report_size() { return static_cast<uint32_t>(report.size()); }
