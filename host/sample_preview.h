#pragma once
// One sample alone through the engine's preview record, as the handheld's
// sample preview plays it: the record a note start leaves, mode 1, and how
// long it sounds when no length is asked for (until the voice runs off the
// sample's end, at most a minute; a loop, or a step of 0, two seconds).

#include <cstdint>

#include "engine_host.h"
#include "song_layout.h"

namespace modhost {

struct preview_start {
  bool empty = true;         // the sample has no data: nothing was started
  uint64_t main_frames = 0;  // the sample's own sound, by the rule above
};

// Starts sample index (0..30) of a laid-out song at note (0..59) in the
// preview record and sets mode 1.
preview_start start_preview(engine_host& host, const song_file& song, const song_layout& layout, uint32_t index,
                            uint32_t note, uint32_t rate);

}  // namespace modhost
