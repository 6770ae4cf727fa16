#pragma once
// A song made ready for the engine: read from its bytes, laid out in an arena
// of its own and driven through an engine_host. Failures are values.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine_host.h"
#include "song_layout.h"

namespace modhost {

struct song_session {
  std::string path;  // what the song was read from, for messages; may be empty
  song_file song;
  song_layout layout;
  std::unique_ptr<engine_host> host;
};

// Why bytes did not become a song_session.
enum class open_failure {
  none,
  not_a_song,     // the bytes are no module or song database the engine plays
  too_large,      // the song and the room asked for exceed the engine's memory
  bad_options,    // the layout options are outside their ranges
};

struct song_opening {
  std::optional<song_session> session;
  open_failure failure = open_failure::none;
  std::string error;  // set with failure: one line, without a file name
};

// Reads and lays out a song. extra_bytes: arena room beyond the song for the
// caller's own buffers (render copy); force: take a module of unknown
// signature too. Throws nothing but std::bad_alloc where the system has no
// memory for the arena.
song_opening open_song_bytes(std::span<const uint8_t> bytes, const layout_options& options,
                             uint32_t extra_bytes = 0, bool force = false);

}  // namespace modhost
