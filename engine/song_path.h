#pragma once
// The two halves of the song modes: the tick sequencer cuts the buffer at tick
// boundaries and runs rows and tick effects between chunks; the renderer
// plays one chunk of all song voices through the echo and output stage.

#include <stdint.h>

#include "call_context.h"

// Renders frames frames of every song voice into out (interleaved stereo).
// No tick boundary falls inside; the channel records change only here.
void render_song_frames(call_context& call, int16_t* out, uint32_t frames);

// Plays frames frames of the song modes into out. loop_pattern is mode 3:
// the order position does not advance at the end of a pattern.
void play_song(call_context& call, int16_t* out, uint32_t frames, bool loop_pattern);
