// Placeholder until the tick sequencer lands: the song modes render their
// voices without ticks or rows.
#include "song_path.h"

void play_song(call_context& call, int16_t* out, uint32_t frames, bool /*loop_pattern*/) {
  render_song_frames(call, out, frames);
}
