// The platform layer on POSIX systems. Messages are one line on standard
// error ("song.mod: Error: File not found"); nothing is written to standard
// output. An output is written under a temporary name, synced and then put
// in place without replacing anything, so that neither a signal, nor
// SIGKILL, nor a power cut leaves a file cut short under its real name.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "file_placing/place_new.h"
#include "platform.h"
#include "wildcard.h"

namespace {

// The one search of the run: the open directory and its pattern.
struct directory_search {
  DIR* directory = nullptr;
  const char* pattern = nullptr;
} search_state;

bool next_match(const char** name) {
  while (const dirent* entry = readdir(search_state.directory)) {
    if (wildcard_match(search_state.pattern, entry->d_name)) {
      *name = entry->d_name;
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint8_t* platform_obtain_buffer(std::uint32_t size) {
  return static_cast<std::uint8_t*>(std::malloc(size));
}

platform_search platform_find_first(const char* pattern, const char** name) {
  if (search_state.directory != nullptr) return no_search;
  search_state.directory = opendir(".");
  if (search_state.directory == nullptr) return no_search;
  search_state.pattern = pattern;
  if (!next_match(name)) {
    closedir(search_state.directory);
    search_state.directory = nullptr;
    return no_search;
  }
  return 0;
}

bool platform_find_next(platform_search search, const char** name) {
  return search == 0 && search_state.directory != nullptr && next_match(name);
}

bool platform_find_close(platform_search search) {
  if (search != 0 || search_state.directory == nullptr) return false;
  const bool closed = closedir(search_state.directory) == 0;
  search_state.directory = nullptr;
  return closed;
}

platform_file platform_open_existing(const char* name) {
  // O_NONBLOCK keeps a FIFO from holding the walk; only plain files are kept.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return no_file;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return no_file;
  }
  return platform_file{fd};
}

bool platform_file_size(platform_file file, std::uint64_t* size) {
  struct stat info;
  if (file == no_file || fstat(static_cast<int>(file), &info) != 0 || info.st_size < 0) return false;
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool platform_read(platform_file file, std::uint8_t* into, std::uint32_t count, std::uint32_t* done) {
  ssize_t got;
  do {
    got = read(static_cast<int>(file), into, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *done = 0;
    return false;
  }
  *done = static_cast<std::uint32_t>(got);
  return true;
}

bool platform_close(platform_file file) {
  // After EINTR the descriptor is closed all the same (Linux); only a
  // reported error of the file itself counts.
  return close(static_cast<int>(file)) == 0 || errno == EINTR;
}

namespace {

// The output being written: its temporary name, for the signal handler.
// "live" is set, with signals held back, only once the file exists.
struct pending_output {
  char temporary[32];
  volatile sig_atomic_t live = 0;
} pending;

// Milliseconds of sleep before every write, from CONVERTER_TEST_WRITE_DELAY_MS:
// a test-only switch that lets the fault tests send a signal mid-write.
long write_delay_ms = -1;

void on_ending_signal(int sig) {
  if (pending.live != 0) unlink(pending.temporary);
  file_placing::remove_partly_placed();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Every catchable signal whose default action ends the process deletes the
// output being written. One the process was started with ignored stays so.
// Past a file size limit (ulimit -f) a write raises SIGXFSZ, which would end
// the run mid-file; ignored, the write fails with EFBIG and is handled.
void prepare_signals() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  signal(SIGXFSZ, SIG_IGN);
  const int ending[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGXCPU, SIGVTALRM, SIGPROF};
  for (int sig : ending) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_ending_signal;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
  const char* delay = std::getenv("CONVERTER_TEST_WRITE_DELAY_MS");
  write_delay_ms = delay != nullptr ? std::strtol(delay, nullptr, 10) : 0;
}

class signals_held {
 public:
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_;
};

// Creates the temporary ".convert-XXXXXX.part" (XXXXXX six letters or
// digits), with the permissions an output of its own name would get.
int create_temporary() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long state = static_cast<unsigned long>(std::time(nullptr)) ^ (static_cast<unsigned long>(getpid()) << 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[sizeof pending.temporary] = ".convert-XXXXXX.part";
    for (int i = 9; i < 15; ++i) {
      state = state * 6364136223846793005ul + 1442695040888963407ul;
      name[i] = letters[(state >> 33) % 36];
    }
    const signals_held held;
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      std::memcpy(pending.temporary, name, sizeof name);
      pending.live = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void forget_temporary() {
  const signals_held held;
  if (pending.live != 0) unlink(pending.temporary);
  pending.live = 0;
}

}  // namespace

platform_file platform_create_new(const char* name) {
  prepare_signals();
  // An existing name of any kind, a dangling link included, is kept.
  struct stat info;
  if (lstat(name, &info) == 0 || errno != ENOENT) return no_file;
  const int fd = create_temporary();
  return fd < 0 ? no_file : platform_file{fd};
}

bool platform_write(platform_file file, const std::uint8_t* data, std::uint32_t count) {
  if (write_delay_ms > 0) {
    const timespec pause{write_delay_ms / 1000, (write_delay_ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
  }
  while (count > 0) {
    const ssize_t put = write(static_cast<int>(file), data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    count -= static_cast<std::uint32_t>(put);
  }
  return true;
}

output_placing platform_finish_new(platform_file file, const char* name) {
  const int fd = static_cast<int>(file);
  const bool synced = fsync(fd) == 0;
  const bool closed = close(fd) == 0 || errno == EINTR;
  if (!synced || !closed) {
    forget_temporary();
    return output_placing::failed;
  }
  const file_placing::place_result placed = file_placing::place_new(pending.temporary, name);
  {
    const signals_held held;
    pending.live = 0;  // place_new removed the temporary in every case
  }
  switch (placed) {
    case file_placing::place_result::placed: return output_placing::placed;
    case file_placing::place_result::name_taken: return output_placing::name_taken;
    case file_placing::place_result::failed: break;
  }
  return output_placing::failed;
}

void platform_discard_new(platform_file file, const char*) {
  close(static_cast<int>(file));
  forget_temporary();
}

void platform_show_message(const char* subject, const char* caption, const char* text) {
  if (subject != nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", subject, caption, text);
  } else {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  }
}

void platform_exit(int status) {
  std::exit(status);
}
