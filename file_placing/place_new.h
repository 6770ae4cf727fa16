// Putting a finished file in place under its name, whole or not at all, and
// never over a file that holds the name by then: a file that appeared while
// ours was written is kept. The file is written under a temporary name in
// the destination's folder first and synced to the disk; this moves it.
#pragma once

#include <cstdint>
#include <span>

namespace file_placing {

enum class place_result {
  placed,      // `name` now holds the file, and the folder is synced
  name_taken,  // a file of that name existed: it is kept as it is
  failed,      // nothing of the file remains under `name`
};

// Moves the closed, synced file `temporary` (in the same folder) to `name`
// without replacing anything: renameat2 with RENAME_NOREPLACE; where the file
// system has no such rename, a hard link and the removal of the temporary;
// where it has neither (FAT), `name` created with O_EXCL and filled from the
// temporary, synced, and removed again on failure. The temporary is gone
// afterwards, whatever the result. After a placing the folder is synced, so
// that the name survives a power cut.
place_result place_new(const char* temporary, const char* name);

// For a signal handler (async-signal-safe): removes `name` while place_new
// is filling it by the last of its three ways, so that a signal leaves no
// file cut short under the name. The caller's handler also removes its
// temporary.
void remove_partly_placed();

// A whole file written from pieces: to a temporary ".convert-XXXXXX.part"
// in path's folder (a name short enough for any folder, matching neither
// "*.mod" nor "*.pdb"), synced, then put in place: as place_new, or with
// `replace` by a rename over whatever holds the name. `error` is the errno
// of a failure (0 when there is none to tell). A catchable signal meanwhile
// leaves nothing when the handler calls remove_pending. pause_ms, a pause
// before each piece, is for the fault tests that send a signal mid-write.
struct write_result {
  place_result result;
  int error;
};
write_result write_whole(const char* path, std::span<const std::span<const std::uint8_t>> pieces, bool replace,
                         int pause_ms = 0);

// For a signal handler (async-signal-safe): removes the temporary of a
// write_whole in progress and what remove_partly_placed removes.
void remove_pending();

namespace detail {
// The three ways, for the tests: each gives placed, name_taken or failed as
// above, or unsupported when the file system has no such operation.
enum class way_result { placed, name_taken, failed, unsupported };
way_result by_rename(const char* temporary, const char* name);
way_result by_link(const char* temporary, const char* name);
way_result by_copy(const char* temporary, const char* name);
}  // namespace detail

}  // namespace file_placing
