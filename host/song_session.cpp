/*
 * Takes song bytes through parsing, option checks, sizing and layout to an engine_host that owns
 * the arena. Each step that can fail returns early with a failure kind and a message, and the
 * session is set only at the end.
 */
#include "song_session.h"

#include <utility>

namespace modhost {

song_opening open_song_bytes(std::span<const uint8_t> bytes, const layout_options& options,
                             uint32_t extra_bytes, bool force) {
  song_opening out;
  parse_result parsed = parse_song(bytes, force ? signature_rule::any : signature_rule::known_only);
  if (!parsed.song) {
    out.failure = open_failure::not_a_song;
    out.error = parsed.error.empty() ? "not a module or a song database" : parsed.error;
    return out;
  }
  std::string wrong = layout_options_error(options);
  if (!wrong.empty()) {
    out.failure = open_failure::bad_options;
    out.error = std::move(wrong);
    return out;
  }
  // Added in 64 bits, so a count held at the 32-bit maximum plus extra_bytes cannot wrap below the
  // limit.
  const uint64_t need = static_cast<uint64_t>(arena_bytes_needed(*parsed.song, options)) + extra_bytes + 64;
  if (need > UINT32_MAX / 2) {
    out.failure = open_failure::too_large;
    out.error = "the song does not fit in the engine's memory";
    return out;
  }
  song_session s;
  s.song = std::move(*parsed.song);
  // The arena holds what arena_bytes_needed() counts and the options are in
  // range: the layout has nothing left to refuse.
  auto memory = std::make_unique<arena>(static_cast<uint32_t>(need));
  s.layout = lay_out_song(*memory, s.song, options);
  // The host takes over the arena here, so the layout must be finished first.
  s.host = std::make_unique<engine_host>(std::move(memory), s.layout.state);
  out.session = std::move(s);
  return out;
}

}  // namespace modhost
