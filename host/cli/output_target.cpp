#include "output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "file_placing/place_new.h"
#include "options.h"

namespace modhost {
namespace {

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string cannot(const std::string& path, const char* what, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

void pause_ms(int ms) {
  if (ms <= 0) return;
  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// The system's own names, /dev/stdout and /proc/self/fd/1 among them: links
// that only the system makes, followed to the device or pipe they name. A
// name under /dev or /proc is one only in a folder that no other user may
// write in: /dev/shm is writable by all, and a link planted there is a link
// like any other (as is one reached through "/dev/../tmp").
bool system_name_here(const std::string& path) {
  if (path.rfind("/dev/", 0) != 0 && path.rfind("/proc/", 0) != 0) return false;
  struct stat folder {};
  if (stat(folder_of(path).c_str(), &folder) != 0) return false;
  const bool owned = folder.st_uid == 0 || folder.st_uid == geteuid();
  return owned && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool is_direct_target(const std::string& path) {
  struct stat st {};
  if (path == "-") return false;
  const int looked = system_name_here(path) ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  return looked == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

bool is_system_link_to_a_file(const std::string& path) {
  struct stat st {};
  return system_name_here(path) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !is_direct_target(path);
}

int open_direct_target(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (system_name_here(path) ? 0 : O_NOFOLLOW));
  if (fd < 0) throw file_error(cannot(path, "cannot open", errno));
  // Between the look at the name and the open another program may have put
  // a file there: that one is not written over in place.
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    close(fd);
    throw file_error(path + ": cannot open: it is no longer a device or a pipe");
  }
  return fd;
}

void check_writable(const std::string& path, bool write_access) {
  if (path == "-" || is_direct_target(path)) return;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw file_error(path + ": is a folder");
  }
  const std::string folder = folder_of(path);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw file_error(path + ": no such folder '" + folder + "'");
  }
  if (write_access && access(folder.c_str(), W_OK) != 0) {
    throw file_error(path + ": cannot write in '" + folder + "': " + std::strerror(errno));
  }
}

int test_write_delay_ms() {
  const char* v = std::getenv("MODHOST_TEST_WRITE_DELAY_MS");
  return v != nullptr ? std::atoi(v) : 0;
}

std::mutex& placing_lock() {
  static std::mutex lock;
  return lock;
}

bool write_whole_output(const std::string& path, std::span<const std::span<const std::uint8_t>> pieces,
                        bool replace) {
  const int delay = test_write_delay_ms();
  if (!is_direct_target(path)) {
    const std::lock_guard<std::mutex> placing(placing_lock());
    const file_placing::write_result written = file_placing::write_whole(path.c_str(), pieces, replace, delay);
    if (written.result == file_placing::place_result::failed) {
      throw file_error(cannot(path, "cannot write", written.error != 0 ? written.error : EIO));
    }
    return written.result == file_placing::place_result::placed;
  }
  const int fd = open_direct_target(path);
  for (const auto& piece : pieces) {
    pause_ms(delay);
    for (size_t done = 0; done < piece.size();) {
      const ssize_t put = write(fd, piece.data() + done, piece.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int error = put < 0 ? errno : ENOSPC;
        close(fd);
        throw file_error(cannot(path, "cannot write", error));
      }
      done += static_cast<size_t>(put);
    }
  }
  if (close(fd) != 0 && errno != EINTR) throw file_error(cannot(path, "cannot write", errno));
  return true;
}

}  // namespace modhost
