#pragma once
// The shared records as the host lays them out: callers work with copies in
// engine order (plain values), and these helpers store and load them in the
// byte orders of the interface (big-endian fields big-endian, the rest
// little-endian).

#include <cstdint>

#include "arena.h"
#include "channel_state.h"
#include "player_state.h"
#include "tempo.h"  // tick_len_for_tempo: the starting tick and the echo ring

// Stores a player block (232 bytes) at address; false, storing nothing, when
// it does not fit in the arena. A load from outside the arena gives a record
// of zeros.
bool store_player_state(arena& memory, uint32_t address, const player_state& values);
player_state load_player_state(const arena& memory, uint32_t address);

// A record of the channel array: little-endian throughout.
bool store_channel(arena& memory, uint32_t address, const channel_state& values);
channel_state load_channel(const arena& memory, uint32_t address);

// The preview record: echo_send, data, step, pos, length, loop_start,
// loop_len and end big-endian, the rest little-endian.
bool store_preview(arena& memory, uint32_t address, const channel_state& values);
channel_state load_preview(const arena& memory, uint32_t address);

// The player block at the start of a song (song mode, playing, unity gain,
// no capture, speed 6, tempo 125, first row due before the first frame, no
// echo, no render copy); every address 0.
player_state song_start_state(uint16_t sample_rate = 44100);

// The largest echo_len (bytes) that any tempo 32..255, or the starting
// tempo, can give at this rate with echo_ticks ticks; 0 without echo,
// 0xFFFFFFFF when it does not fit in 32 bits.
uint32_t largest_echo_len(uint32_t sample_rate, int32_t echo_ticks);

// Bytes of an echo ring for echo_ticks at sample_rate: the largest echo_len,
// rounded up to even.
uint32_t echo_ring_bytes(uint16_t sample_rate, int32_t echo_ticks);

// The preview record as a note start of one sample leaves a voice, in engine
// order (store it with store_preview): the directive flags and echo level of
// the sample's name, its volume, data, lengths and end, the step of the
// note's period, the filter open; every other field 0 but res_shift 1.
// header: the sample's 30 bytes as laid out for the engine; data: the
// address of its bytes.
channel_state preview_start_record(const uint8_t* header, uint32_t data, int32_t step);

// Channel record c of num_channels at the start of a song: all 0 but the pan
// gains (own side 128 / num_channels, other side a quarter of that; channels
// 0 and 3 of every four on the left) and res_shift 1.
channel_state channel_start_record(uint32_t channel, uint32_t num_channels);
