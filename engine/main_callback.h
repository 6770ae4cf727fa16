#pragma once
// The engine's entry. n = frame_count modulo 65536 frames of interleaved
// 16-bit stereo in buffer (playback), or n 16-bit mono input values (capture).
// Always returns 0.

#include <stdint.h>

#include "address_space.h"

#if defined(ARM_MOD_FLAT)
// The handheld's stream callback: the first routine of the code image.
extern "C" int32_t main_callback(void* user_data, uint32_t stream, int16_t* buffer,
                                 uint32_t frame_count);
#else
// The desktop entry: state_address is the player_state's address in the
// arena of space; buffer is the caller's own memory.
int32_t main_callback_in(const address_space& space, uint32_t state_address, uint32_t stream,
                         int16_t* buffer, uint32_t frame_count);
#endif
