// A song walked and checked as `modhost check` does it without a render:
// both walks (the tracker's reading, the vertical-blank guess among it, and
// the handheld's) and every finding that needs no sound. The input is the
// song harness's: 8 bytes of options (not read here), then the module file
// or song database. The walks keep within their cap, list only rows of the
// song, and reach every row they list; the in-step measure keeps within the
// tracker's length and names a cause wherever they part.
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "song_check.h"
#include "song_timeline.h"
#include "song_walk.h"

namespace {

constexpr std::size_t option_bytes = 8;
// Two minutes of song, to keep the runs quick; the rules do not depend on it.
constexpr double cap_seconds = 120;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < option_bytes) return 0;
  const std::span<const std::uint8_t> file(data + option_bytes, size - option_bytes);
  const song_walks walks = walk_song(file, signature_rule::any, cap_seconds);
  if (!walks.song) return 0;
  for (const song_walk* walk : {&walks.tracker, &walks.handheld}) {
    fuzz::require(walk->seconds <= cap_seconds, "a walk went past its cap");
    for (const walked_row& row : walk->rows) {
      fuzz::require(row.order < 128 && row.row < 64 && walk->reaches(row.order, row.row), "a walk's row is wrong");
    }
  }
  static_cast<void>(song_findings(file, walks, walk_length(walks.handheld), nullptr));
  const in_step_measure in_step = measure_in_step(walks);
  fuzz::require(in_step.seconds <= walks.tracker.seconds + 1e-9 || in_step.first_parting,
                "in step longer than the tracker plays");
  fuzz::require(!in_step.first_parting || !in_step.first_parting->cause.empty(), "a parting without a cause");
  return 0;
}
