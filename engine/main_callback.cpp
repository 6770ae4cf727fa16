// The stream callback: capture, or one playback call through its path and
// the common tail (render copy, echo_pos, callback_flag).
#include "main_callback.h"

#include "address_space.h"
#include "arith.h"
#include "byte_order.h"
#include "call_context.h"
#include "convert.h"
#include "output_stage.h"
#include "player_state.h"
#include "song_path.h"
#include "voice_renderer.h"

namespace {

constexpr int32_t capture_end = 60000;
constexpr int32_t render_last = 60000;  // the highest index of the render copy

// Capture: the high byte of each input value, as a signed byte, until the
// buffer's 60000 bytes are full.
void capture(const address_space& space, player_state* state, const int16_t* input, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t count = state->capture_count;
    if (count >= capture_end) break;
    uint8_t* cell = resolve(space, state->capture_buf + static_cast<uint32_t>(count), 1);
    *cell = static_cast<uint8_t>(input[i] >> 8);
    state->capture_count = count + 1;
  }
}

}  // namespace

// The echo ring is resolved over every position this call can touch: up to
// echo_len, or up to echo_pos when a shorter ring starts beyond its end.
void begin_call(call_context& call, const address_space& space, player_state* state) {
  call.space = space;
  call.state = state;
  call.num_channels = state->num_channels < max_channels ? state->num_channels : max_channels;
  call.channels = reinterpret_cast<channel_state*>(
      resolve(space, state->channels, call.num_channels * static_cast<uint32_t>(sizeof(channel_state)), 4));
  if (call.channels == nullptr) call.num_channels = 0;
  call.echo_len = mul32(state->tick_len >> 8, state->echo_ticks);
  call.echo_pos = state->echo_pos;
  call.echo_feedback = state->echo_feedback;
  call.echo_ring = nullptr;
  if (state->echo_buf != 0 && call.echo_len >= echo_send_lag && call.echo_pos >= 0) {
    uint32_t top = static_cast<uint32_t>(call.echo_pos) + 1u;
    if (top < static_cast<uint32_t>(call.echo_len)) top = static_cast<uint32_t>(call.echo_len);
    top += top & 1u;
    call.echo_ring = reinterpret_cast<int16_t*>(resolve(space, state->echo_buf, top, 2));
  }
  call.master_volume = state->master_volume;
  call.song = state->song;
  call.patterns = state->patterns;
  call.wave_table = resolve(space, state->wave_table, 256);
}

namespace {

// The render copy: every render_step-th frame as one 8-bit mono byte. The
// frame index is unsigned, so that no step reads outside the buffer. A
// negative position lies outside the buffer as one above 60000 does and
// ends the copy the same way: counted up from there, a render_step of 0
// would store 2^31 bytes in one call before the position came into range.
void render_copy(const address_space& space, player_state* state, const int16_t* buffer,
                 uint32_t n) {
  const uint32_t target = swap32(state->render_buf);
  int32_t pos = static_cast<int32_t>(swap32(static_cast<uint32_t>(state->render_pos)));
  const uint32_t step = swap32(static_cast<uint32_t>(state->render_step));
  for (uint32_t f = 0; f < n; f += step) {
    if (static_cast<uint32_t>(pos) > static_cast<uint32_t>(render_last)) {
      state->render_buf = 0;
      break;
    }
    const int32_t value = (buffer[2 * f] >> 9) + (buffer[2 * f + 1] >> 9);
    *resolve(space, target + static_cast<uint32_t>(pos), 1) = static_cast<uint8_t>(value);
    ++pos;
  }
  state->render_pos = static_cast<int32_t>(swap32(static_cast<uint32_t>(pos)));
}

inline int32_t run_callback(const address_space& space, player_state* state, int16_t* buffer,
                            uint32_t frame_count) {
  const uint32_t n = frame_count & 0xffffu;
  if (state->capture_count < capture_end) {
    capture(space, state, buffer, n);
    return 0;
  }
  convert_all(state);
  call_context call;
  begin_call(call, space, state);

  const int32_t mode = state->mode;
  if (mode == 0) {
    idle_frames(call, buffer, n);
  } else if (mode > 0 && state->playing != 0) {
    if (mode == 1) {
      play_preview(call, buffer, n);
    } else {
      play_song(call, buffer, n, mode == 3);
    }
  }

  if (state->render_buf != 0 && state->mode >= 2) render_copy(space, state, buffer, n);
  state->echo_pos = call.echo_pos;
  state->callback_flag = 1;
  convert_all(state);
  return 0;
}

}  // namespace

#if defined(ARM_MOD_FLAT)

extern "C" int32_t main_callback(void* user_data, uint32_t /*stream*/, int16_t* buffer,
                                 uint32_t frame_count) {
  const address_space space{};
  return run_callback(space, static_cast<player_state*>(user_data), buffer, frame_count);
}

#else

int32_t main_callback_in(const address_space& space, uint32_t state_address, uint32_t /*stream*/,
                         int16_t* buffer, uint32_t frame_count) {
  player_state* const state =
      reinterpret_cast<player_state*>(resolve(space, state_address, player_state_extent, 4));
  if (state == nullptr) return 0;
  return run_callback(space, state, buffer, frame_count);
}

#endif
