#include "standard_output.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "options.h"

namespace modhost {

file_error standard_output_failed(int error) {
  __fpurge(stdout);
  clearerr(stdout);
  return file_error("standard output: cannot write: " + std::string(std::strerror(error)));
}

namespace {

// A pipe holds 64 KB unless told otherwise, half a piece: the thread would
// wait on the reader in the middle of every piece. In a pipe of 1 MB (the
// most an ordinary user may ask for, unless the system was set otherwise)
// it writes while the reader reads. A pipe that is larger already stays
// so; where the system refuses (a user's pipes beyond their share of
// memory) it stays as it is.
void widen_pipe() {
  constexpr int pipe_bytes = 1 << 20;
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (now >= 0 && now < pipe_bytes) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, pipe_bytes);
}

}  // namespace

standard_output_stream::standard_output_stream()
    : filling_(new char[standard_output_piece]), sending_(new char[standard_output_piece]) {
  std::fflush(stdout);
  widen_pipe();
}

standard_output_stream::~standard_output_stream() {
  if (filled_ != 0) give();
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void standard_output_stream::write(const void* bytes, size_t size) {
  const char* from = static_cast<const char*>(bytes);
  while (size > 0) {
    const size_t part = std::min(size, standard_output_piece - filled_);
    std::memcpy(filling_.get() + filled_, from, part);
    filled_ += part;
    from += part;
    size -= part;
    if (filled_ == standard_output_piece) hand_over();
  }
}

void standard_output_stream::finish() {
  if (filled_ != 0) hand_over();
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return to_send_ == 0; });
  hold.unlock();
  check();
}

void standard_output_stream::hand_over() {
  give();
  check();
}

void standard_output_stream::give() {
  if (!writer_.joinable() && given_ == pieces_before_thread) {
    try {
      writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the pieces go out from here, one by one.
    }
  }
  ++given_;
  if (!writer_.joinable()) {
    const int error = error_ != 0 ? 0 : send(filling_.get(), filled_);
    if (error != 0) error_ = error;
    filled_ = 0;
    return;
  }
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return to_send_ == 0; });
    filling_.swap(sending_);
    to_send_ = filled_;
  }
  filled_ = 0;
  changed_.notify_all();
}

void standard_output_stream::check() {
  int error = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    error = error_;
  }
  if (error != 0) throw standard_output_failed(error);
}

void standard_output_stream::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return to_send_ != 0 || ending_; });
    if (to_send_ == 0) return;
    const size_t size = to_send_;
    // After a failed write nothing more goes out: the render stops at the
    // next piece with that write's error.
    const bool failed = error_ != 0;
    hold.unlock();
    const int error = failed ? 0 : send(sending_.get(), size);
    hold.lock();
    if (error != 0 && error_ == 0) error_ = error;
    to_send_ = 0;
    changed_.notify_all();
  }
}

int standard_output_stream::send(const char* bytes, size_t size) { return write_waiting(STDOUT_FILENO, bytes, size); }

int write_waiting(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (put <= 0) return put < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(put);
  }
  return 0;
}

namespace {

ssize_t write_standard_output(void*, const char* bytes, size_t size) {
  const int error = write_waiting(STDOUT_FILENO, bytes, size);
  if (error == 0) return static_cast<ssize_t>(size);
  errno = error;
  return -1;
}

}  // namespace

void wait_on_full_standard_output() {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return;
  FILE* waiting = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_standard_output, nullptr, nullptr});
  if (waiting == nullptr) return;
  std::fflush(stdout);
  stdout = waiting;
}

}  // namespace modhost
