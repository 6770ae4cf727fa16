#pragma once
// What an output name stands for when modhost writes it, and the writing of
// an output that is made whole in memory (a module, a song database).
//
// A name is written in place only when it names a device or a pipe itself
// (-o /dev/null, -o /dev/stdout's terminal, a FIFO): then there is no file
// to keep or replace. Anything else, a symbolic link included, is a name to
// put a finished file under: an existing one is kept without --force, and
// with --force it is replaced by the file (a link is replaced, never
// written through), so that a link planted in a shared folder cannot steer
// an output onto a device or into another file. The system's own links
// under /dev and /proc (/dev/stdout) are followed, as only the system makes
// them.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace modhost {

// file_placing keeps the one file it is placing where its signal handler
// finds it: the songs that go at once (-j) place their files one at a time,
// each holding this lock from its temporary's making to its placing.
std::mutex& placing_lock();

// Whether path names a device or a pipe itself (not through a link, but
// for the system's own): an output that is written in place.
bool is_direct_target(const std::string& path);

// Whether path is one of the system's own links that leads to no device or
// pipe: /dev/stdout when standard output is a file. Such a link is neither
// written through nor replaced (replacing it would take /dev/stdout from
// every program of the machine).
bool is_system_link_to_a_file(const std::string& path);

// Opens such a target for writing without following a link at its last
// name; refuses a name that has become a regular file meanwhile. Throws
// file_error. The caller closes the descriptor.
int open_direct_target(const std::string& path);

// Checks early that path can be written: not a folder, its folder exists
// and, with write_access, may be written in. Throws file_error.
void check_writable(const std::string& path, bool write_access = true);

// A pause before every piece written, for the fault tests only
// (MODHOST_TEST_WRITE_DELAY_MS).
int test_write_delay_ms();

// Writes the pieces as one file at path: to a direct target in place, else
// under a temporary name, synced and put in place whole (with replace over
// whatever holds the name, else never over an existing name). Returns false
// when the name was taken (the file is kept as it is); throws file_error
// when the file could not be written, leaving nothing under its name.
bool write_whole_output(const std::string& path, std::span<const std::span<const std::uint8_t>> pieces,
                        bool replace);

}  // namespace modhost
