#pragma once
// A song file opened for modhost: the file read whole and made a song_session,
// with modhost's errors.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "options.h"
#include "song_session.h"

namespace modhost {

// The whole file, or file_error naming it.
std::vector<uint8_t> read_song_bytes(const std::string& path);

// Reads and lays out path (see open_song_bytes). Throws file_error naming
// the file, or usage_error for options outside their ranges.
song_session open_song(const std::string& path, const layout_options& options,
                       uint32_t extra_bytes = 0, bool force = false);
// The same from the file's bytes, read already.
song_session open_song(const std::string& path, std::span<const uint8_t> bytes, const layout_options& options,
                       uint32_t extra_bytes = 0, bool force = false);

// The layout a command line asks for.
layout_options layout_for(const options& o);
// --order must name one of the song's order positions: usage_error.
void check_order(const song_session& s, const options& o);

}  // namespace modhost
