/*
 * Writes a whole file under a name so that the name appears only with complete contents wherever
 * the file system allows it. The bytes go into a temporary beside the target, are synced, and then
 * either replace the name or take it only if it is free. Taking a free name tries a rename, then a
 * hard link, then a copy, moving on only when a way is unsupported. Static buffers with flags
 * record which names exist unfinished, so that cleanup can unlink them at any moment; they hold
 * one write at a time.
 */
#include "place_new.h"

#include "temporary_gate.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace file_placing {
namespace {

// The name by_copy is filling, for remove_partly_placed: set, with every
// signal held back, only once the name is ours.
char filling[4096];
volatile sig_atomic_t filling_now = 0;

// Holds back every signal of this thread for its lifetime.
class signals_held {
 public:
  // Saves the previous mask, which the destructor puts back, so signals the caller had already
  // blocked stay blocked.
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_;
};

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. An empty
// piece succeeds without a call.
bool write_all(int fd, const unsigned char* data, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd, data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// The temporary's bytes into the open file `to`.
bool copy_into(const char* temporary, int to) {
  const int from = open(temporary, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (from < 0) return false;
  static unsigned char block[1 << 16];
  bool copied = true;
  for (;;) {
    const ssize_t got = read(from, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) copied = false;
    if (got <= 0) break;
    if (!write_all(to, block, static_cast<size_t>(got))) {
      copied = false;
      break;
    }
  }
  close(from);
  return copied;
}

// Syncs the folder that holds `name`, so that its new entry is on the disk.
// A folder that cannot be synced leaves, after a power cut, at worst no file
// under the name, never a file cut short: its result is not a failure.
void sync_folder_of(const char* name) {
  // "out/a" gives "out", "/a" gives "/", and a bare "a" gives ".".
  char folder[sizeof filling];
  const char* slash = std::strrchr(name, '/');
  size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - name);
  if (slash == name) length = 1;  // the root
  if (length >= sizeof folder) return;
  if (length == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, name, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

namespace detail {

// RENAME_NOREPLACE makes the check for an existing name and the move one step. EINVAL and ENOSYS
// mean that the file system or kernel lacks the flag, so another way may still work.
way_result by_rename(const char* temporary, const char* name) {
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return way_result::placed;
  if (errno == EEXIST) return way_result::name_taken;
  return errno == EINVAL || errno == ENOSYS ? way_result::unsupported : way_result::failed;
}

// link fails when the name exists, so nothing is overwritten. Until the unlink both names lead to
// the same complete file.
way_result by_link(const char* temporary, const char* name) {
  if (link(temporary, name) == 0) {
    unlink(temporary);
    return way_result::placed;
  }
  if (errno == EEXIST) return way_result::name_taken;
  return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ? way_result::unsupported : way_result::failed;
}

// Here the name is visible while its contents are still arriving, which is why it is recorded for
// removal. On failure the temporary is left to place_new.
way_result by_copy(const char* temporary, const char* name) {
  if (std::strlen(name) >= sizeof filling) return way_result::failed;
  int to = -1;
  {
    const signals_held held;
    // O_EXCL proves that this call created the file; without it, cleanup could delete somebody
    // else's.
    to = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (to < 0) return errno == EEXIST ? way_result::name_taken : way_result::failed;
    std::strcpy(filling, name);
    filling_now = 1;
  }
  const bool copied = copy_into(temporary, to) && fsync(to) == 0;
  const bool closed = close(to) == 0 || errno == EINTR;
  // Held until return, so no handler on this thread can run between the decision about the name
  // and clearing the flag, and then unlink a finished file.
  const signals_held held;
  if (!copied || !closed) unlink(name);
  filling_now = 0;
  if (!copied || !closed) return way_result::failed;
  unlink(temporary);
  return way_result::placed;
}

}  // namespace detail

// A taken name ends the attempts at once. The temporary is gone on every outcome.
place_result place_new(const char* temporary, const char* name) {
  using detail::way_result;
  way_result result = detail::by_rename(temporary, name);
  if (result == way_result::unsupported) result = detail::by_link(temporary, name);
  if (result == way_result::unsupported) result = detail::by_copy(temporary, name);
  if (result != way_result::placed) {
    unlink(temporary);
    return result == way_result::name_taken ? place_result::name_taken : place_result::failed;
  }
  sync_folder_of(name);
  return place_result::placed;
}

void remove_partly_placed() {
  if (filling_now != 0) unlink(filling);
}

namespace {

// The temporary of write_whole, for remove_pending.
char temporary_now[sizeof filling];
volatile sig_atomic_t temporary_live = 0;

// Creates path's temporary in temporary_now; the descriptor, or -1.
int create_temporary(const char* path) {
  // The folder part keeps its slash, so the temporary lands in the target's own folder and the
  // later rename stays within one file system.
  const char* slash = std::strrchr(path, '/');
  const size_t folder = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
  static const char tail[] = ".convert-XXXXXX.part";
  if (folder + sizeof tail > sizeof temporary_now) {
    errno = ENAMETOOLONG;
    return -1;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long state = 0;
  if (state == 0) state = static_cast<unsigned long>(getpid()) * 2654435761ul + reinterpret_cast<std::uintptr_t>(&state);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[sizeof filling];
    std::memcpy(name, path, folder);
    std::memcpy(name + folder, tail, sizeof tail);
    // The six X follow the nine characters of ".convert-": for "out/a" the folder part is 4 long
    // and indices 13 to 18 are filled.
    for (size_t i = folder + 9; i < folder + 15; ++i) {
      state = state * 6364136223846793005ul + 1442695040888963407ul;
      // Takes the upper bits, because the low bits of a multiply-and-add sequence repeat after
      // short periods. A clash is still harmless: O_EXCL refuses it and the next attempt draws
      // another name.
      name[i] = letters[(state >> 33) % 36];
    }
    const temporary_gate gate;
    if (!gate.open()) {
      errno = EINTR;
      return -1;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      std::memcpy(temporary_now, name, sizeof name);
      temporary_live = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Unlinks and clears the flag with signals held, so a handler on this thread never sees the flag
// set for a name already given up.
void forget_temporary(bool remove) {
  const signals_held held;
  if (remove && temporary_live != 0) unlink(temporary_now);
  temporary_live = 0;
}

}  // namespace

write_result write_whole(const char* path, std::span<const std::span<const std::uint8_t>> pieces, bool replace,
                         int pause_ms) {
  const int fd = create_temporary(path);
  if (fd < 0) return {place_result::failed, errno};
  bool written = true;
  for (const auto& piece : pieces) {
    if (pause_ms > 0) {
      // 1500 ms becomes 1 s and 500000000 ns. A signal may cut the pause short, which changes only
      // the timing.
      const timespec pause{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
      nanosleep(&pause, nullptr);
    }
    if (!write_all(fd, piece.data(), piece.size())) {
      written = false;
      break;
    }
  }
  int error = written ? 0 : (errno != 0 ? errno : EIO);
  // Synced before the file gets its name, so that a power cut cannot leave the name on contents
  // that never reached the disk.
  if (written && fsync(fd) != 0) {
    written = false;
    error = errno;
  }
  if (close(fd) != 0 && errno != EINTR && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    forget_temporary(true);
    return {place_result::failed, error};
  }
  if (replace) {
    // rename swaps an existing file for the new one in a single step; if it fails, the old file is
    // untouched and only the temporary is removed.
    const bool renamed = rename(temporary_now, path) == 0;
    error = renamed ? 0 : errno;
    forget_temporary(!renamed);
    if (!renamed) return {place_result::failed, error};
    sync_folder_of(path);
    return {place_result::placed, 0};
  }
  const place_result placed = place_new(temporary_now, path);
  error = placed == place_result::failed ? errno : 0;
  forget_temporary(false);  // place_new removed it in every case
  return {placed, error};
}

// During by_copy the temporary and the partly filled name both exist, so both are checked.
void remove_pending() {
  if (temporary_live != 0) unlink(temporary_now);
  remove_partly_placed();
}

}  // namespace file_placing
