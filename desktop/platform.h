// The converters reach the operating system only through these operations.
// Exactly one implementation is linked into a program: platform_posix.cpp or
// platform_win32.cpp for the tools (chosen at build time), an in-memory one for
// the tests.
#pragma once

#include <cstdint>

using platform_file = std::intptr_t;
using platform_search = std::intptr_t;

inline constexpr platform_file no_file = -1;
inline constexpr platform_search no_search = -1;

// The one buffer of the run: `size` bytes that stay in place until the process
// ends, not cleared. Null when it cannot be had.
std::uint8_t* platform_obtain_buffer(std::uint32_t size);

// Searches the working directory for names matching `pattern` ('*' and '?'
// wildcards, letter case not significant). On a match, *name points at its
// name (no directory part, 0-terminated), valid until the next call on the
// search. no_search when nothing matches.
platform_search platform_find_first(const char* pattern, const char** name);
// The next match of the search, or false when there is none.
bool platform_find_next(platform_search search, const char** name);
// Ends the search; false when closing failed.
bool platform_find_close(platform_search search);

// Opens an existing plain file of the working directory for reading, letting
// others read it meanwhile. no_file when it cannot be opened (a directory,
// a missing name, access denied, anything that is not a plain file).
platform_file platform_open_existing(const char* name);
// The file's size. False when it cannot be taken, which is the case for
// no_file: a failure to open shows as a failure to take the size.
bool platform_file_size(platform_file file, std::uint64_t* size);
// One read of `count` bytes into `into`; *done receives the number read.
// False when the read failed.
bool platform_read(platform_file file, std::uint8_t* into, std::uint32_t count, std::uint32_t* done);
// Closes a file opened for reading.
bool platform_close(platform_file file);

// Creates a new output file of the working directory, only when no file of
// that name exists in any form (a link included); no_file otherwise. On
// POSIX its bytes go to a temporary name in the working directory that no
// walk of the tools takes (it matches neither "*.mod" nor "*.pdb"), and a
// catchable signal that ends the process meanwhile deletes it. A write
// beyond the process's file size limit then fails like any other failed
// write instead of ending the process.
platform_file platform_create_new(const char* name);
// Writes one piece after the pieces written before it; false when it did not
// go through whole.
bool platform_write(platform_file file, const std::uint8_t* data, std::uint32_t count);

enum class output_placing : std::uint8_t {
  placed,      // the file is whole under its name
  name_taken,  // a file took the name meanwhile: it is kept, ours is gone
  failed,      // the file could not be finished: nothing of it remains
};
// Finishes an output whose writes all went through: closes it and puts it
// whole under `name`, the name it was created for. On POSIX it is synced to
// the disk first and never replaces a file that took the name meanwhile, and
// the folder is synced after. A file that cannot be finished is deleted.
output_placing platform_finish_new(platform_file file, const char* name);
// After a failed write: closes the output and deletes it.
void platform_discard_new(platform_file file, const char* name);

// Shows the tool's message about the file `subject` (null when it is about
// no file): a modal box of caption and text on a desktop, one line on
// standard error elsewhere ("tune.mod: Error: Not a module"). Returns once
// it has been dismissed.
void platform_show_message(const char* subject, const char* caption, const char* text);

[[noreturn]] void platform_exit(int status);
