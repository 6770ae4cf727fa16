// The largest file the converters take: each reads a file whole into one
// buffer of this many bytes and refuses a larger one ("File too large").
// check reports a song above it, and fix keeps its result within it.
#pragma once

#include <stdint.h>

inline constexpr uint32_t converter_file_limit = 1000000;
