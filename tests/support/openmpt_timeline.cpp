#include "openmpt_timeline.h"

#include <algorithm>

#if MODTRACKER_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

namespace test_support {

#if MODTRACKER_HAVE_OPENMPT

bool have_openmpt() { return true; }

std::optional<oracle_timeline> openmpt_timeline(std::span<const std::uint8_t> bytes, double max_seconds) {
  // 48 frames at 48,000 Hz: the position after each read is the row
  // playing at that millisecond. (libopenmpt rounds each tick to whole
  // frames: at a high rate its times stay nearest the song's.)
  constexpr std::int32_t rate = 48000;
  constexpr std::size_t step = 48;
  try {
    openmpt::module song(bytes.data(), bytes.size());
    // Played on for ever and cut at the first subsong's length: with no
    // repeat libopenmpt's playback stops early at some loops (E6x with EEx)
    // that its length goes on through.
    song.set_repeat_count(-1);
    oracle_timeline timeline;
    timeline.seconds = song.get_duration_seconds();
    timeline.channels = static_cast<std::uint32_t>(song.get_num_channels());
    timeline.version = openmpt::string::get("library_version");
    std::int16_t left[step];
    std::int16_t right[step];
    std::uint64_t frames = 0;
    // The position before the first read is the first row's, at 0.
    auto note = [&](double at) {
      const oracle_row here{static_cast<std::uint32_t>(song.get_current_order()),
                            static_cast<std::uint32_t>(song.get_current_pattern()),
                            static_cast<std::uint32_t>(song.get_current_row()), at};
      if (timeline.rows.empty() || timeline.rows.back().order != here.order ||
          timeline.rows.back().row != here.row || timeline.rows.back().pattern != here.pattern) {
        timeline.rows.push_back(here);
      }
    };
    for (;;) {
      const std::size_t got = song.read(rate, step, left, right);
      if (got == 0) break;
      // The position read now is that of the frame just rendered's end:
      // the row began within the last step.
      note(static_cast<double>(frames) / rate);
      frames += got;
      if (static_cast<double>(frames) / rate > std::min(max_seconds, timeline.seconds)) break;
    }
    // The last reads name the row the song goes on to: past the end.
    while (!timeline.rows.empty() && timeline.rows.back().start_seconds > timeline.seconds - 0.0005)
      timeline.rows.pop_back();
    return timeline;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

#else

bool have_openmpt() { return false; }

std::optional<oracle_timeline> openmpt_timeline(std::span<const std::uint8_t>, double) { return std::nullopt; }

#endif

}  // namespace test_support
