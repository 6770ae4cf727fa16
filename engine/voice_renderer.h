#pragma once
// The voice renderer: position, interpolation, the six directive stages,
// volume, crossfade, pan, meter and echo send of each voice.
//
// Both forms render a run of frames at once: each voice goes through the
// whole run before the next one and adds into per-frame sums, the records
// taken in array order, so every sum, field and meter comes out as if the
// frames had been rendered one after the other, all voices per frame. The
// common cases (no directive, crossfade or second cursor) run in loops with
// the voice's fields in locals, worked out for the run before they start;
// every other frame goes through the whole pipeline on the record.

#include <stdint.h>

#include "call_context.h"
#include "channel_state.h"
#include "output_stage.h"

// Song form: sets frames 0 .. frames - 1 (at most mix_chunk_frames) of sums
// to the sums of all num_channels records of call.channels, rendered in
// record order. The send sums are left at 0 when the call has no echo ring
// (nothing would hear them).
void mix_song_voices(call_context& call, mix_chunk& sums, uint32_t frames);

// Preview form: sets frames 0 .. frames - 1 of sums to the mono sums of
// record alone (its exchanged fields in engine order), with the fixed gain
// of 64 and no crossfade, pan or meter.
void mix_preview_voice(call_context& call, channel_state* record, mix_chunk& sums,
                       uint32_t frames);

// The preview path of mode 1: converts the preview record into engine order,
// renders frames frames of it through the echo and output stage into out,
// and converts the record back (also when frames is 0).
void play_preview(call_context& call, int16_t* out, uint32_t frames);
