// The platform layer on POSIX systems. Messages are one line on standard
// error ("Error: File not found"); nothing is written to standard output.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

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

platform_file platform_create_new(const char* name) {
  // Past a file size limit (ulimit -f) a write raises SIGXFSZ, which would end
  // the run mid-file; ignored, the write fails with EFBIG and is handled.
  std::signal(SIGXFSZ, SIG_IGN);
  // O_EXCL: an existing name of any kind, a dangling link included, fails.
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  return fd < 0 ? no_file : platform_file{fd};
}

bool platform_write(platform_file file, const std::uint8_t* data, std::uint32_t count) {
  while (count > 0) {
    const ssize_t put = write(static_cast<int>(file), data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    count -= static_cast<std::uint32_t>(put);
  }
  return true;
}

bool platform_remove_created(const char* name) {
  return unlink(name) == 0;
}

void platform_show_message(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

void platform_exit(int status) {
  std::exit(status);
}
