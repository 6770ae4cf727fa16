// The batch driver shared by both converters: one buffer for whole files, a
// walk over the working directory that reads every matching file whole and
// hands it to the tool's conversion step, and the tool's messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_limit.h"

inline constexpr std::uint32_t file_buffer_size = converter_file_limit;
// Room for any name a directory search yields (255 bytes on POSIX, 259 on
// Windows), with its 0 byte.
inline constexpr std::size_t current_name_size = 260;

// Process-wide state of the run, read by the conversion steps.
extern std::uint8_t* file_buffer;        // file_buffer_size bytes, the current file from byte 0
extern std::uint32_t file_size;          // size of the current file
extern char current_name[current_name_size];  // its name, 0-terminated

// Shows the tool's message with the caption "Error", about the current file.
void show_error(const char* text);
// The same about another file (an output).
void show_error_about(const char* name, const char* text);

// Opens the file named by current_name, sets file_size and reads the file
// into file_buffer in one read. False (after a message) when the file cannot
// be opened, is larger than file_buffer, or was not read whole.
bool load_file();

// The whole run: obtains file_buffer, then for every name in the working
// directory that matches `pattern`, in the search's order, copies it into
// current_name, loads it and calls `conversion_step`. Result, the exit
// status: 1 when anything matched, 0 when nothing did, 2 when the buffer
// could not be obtained.
int walk_directory(const char* pattern, void (*conversion_step)());
