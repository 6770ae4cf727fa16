#pragma once
// A song file opened for modhost: read, laid out in an arena of its own and
// ready for the engine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_host.h"
#include "options.h"
#include "song_layout.h"

namespace modhost {

// The whole file, or file_error naming it.
std::vector<uint8_t> read_song_bytes(const std::string& path);

struct song_session {
  std::string path;
  song_file song;
  song_layout layout;
  std::unique_ptr<engine_host> host;
};

// Reads and lays out path. extra_bytes: arena room beyond the song for the
// caller's own buffers (render copy); force: take a module of unknown
// signature too. Throws file_error.
song_session open_song(const std::string& path, const layout_options& options,
                       uint32_t extra_bytes = 0, bool force = false);

// The layout a command line asks for.
layout_options layout_for(const options& o);
// --order must name one of the song's order positions: usage_error.
void check_order(const song_session& s, const options& o);

// What a sample's name switches on: the directive letters in the order
// A, S, D, C, R, W, and the echo level 0..32.
std::string directive_letters(const std::array<uint8_t, 22>& name);
uint32_t echo_level(const std::array<uint8_t, 22>& name);

}  // namespace modhost
