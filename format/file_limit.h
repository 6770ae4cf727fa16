// The largest file the converters take: each reads a file whole into one
// buffer of this many bytes and refuses a larger one ("File too large").
// check reports a song above it, and fix keeps its result within it.
#pragma once

#include <stdint.h>

inline constexpr uint32_t converter_file_limit = 1000000;

// The largest file modhost and the web page read as a song: no module or
// song database comes near it, and anything larger is refused in these
// words (after the file's name), before the page makes room for it.
inline constexpr uint32_t largest_song_file = 64u << 20;
inline constexpr const char largest_song_file_words[] = "too large to be a module or a song database";
