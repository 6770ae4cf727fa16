#pragma once
// Bytes to standard output, written by a thread of its own: the copy of a
// render's samples into a pipe or a file (about a third of a whole render
// to a pipe) then runs beside the engine rather than between its calls.
// The bytes are gathered into pieces of standard_output_piece; one piece
// fills while the one before it is written. Pieces of 128 KB: a render of
// 60 s to a pipe took 7 to 8 % longer in pieces of 64 KB (twice the hand-
// overs, each a wake of the other thread), no less in pieces of 256 KB.
// The first pieces_before_thread (512 KB, about 3 s of sound) go out from
// the caller's thread: a thread costs about as much to start and end (0.2
// to 0.3 ms on the project's machine) as it saves on that much, so that a
// render of a few seconds is quicker without it.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "options.h"

namespace modhost {

// A standard output left non-blocking by whoever opened it (a pipe shared
// with a program that set O_NONBLOCK) is waited on when it is full, rather
// than failing with EAGAIN: writes to it poll until it takes more. Called
// once at start, it routes stdio's standard output through such writes
// when the descriptor is non-blocking (the flag belongs to the descriptor,
// which other programs share, so it is left as it is).
void wait_on_full_standard_output();

// Writes size bytes whole to fd, waiting while a non-blocking fd is full: 0,
// or the errno of the write that failed.
int write_waiting(int fd, const char* bytes, size_t size);

// A write to standard output that failed says so itself: what is left in
// the C library's buffer goes, so that the end of the run does not say it
// again.
file_error standard_output_failed(int error);

constexpr size_t standard_output_piece = size_t{1} << 17;
constexpr unsigned pieces_before_thread = 4;

class standard_output_stream {
 public:
  // Whatever the C library holds for standard output goes first, so that
  // the bytes keep their order.
  standard_output_stream();
  // What it was given and has not yet written is written (as the C library
  // writes its buffer at exit), then the thread ends.
  ~standard_output_stream();
  standard_output_stream(const standard_output_stream&) = delete;
  standard_output_stream& operator=(const standard_output_stream&) = delete;

  // Throws file_error once a write has failed.
  void write(const void* bytes, size_t size);
  // Everything written. Throws file_error when a write failed.
  void finish();

 private:
  void hand_over();  // give, then check
  void give();       // the filled piece to the thread, once it is free
  void check();      // throws for a failed write
  void run();        // the thread
  // Writes size bytes whole: 0, or the errno of the write that failed.
  static int send(const char* bytes, size_t size);

  // Not cleared when made: a page of them costs only once it is written,
  // and a short render writes a few (clearing both took 26 page faults
  // and 0.18 ms of a render of 0 s).
  std::unique_ptr<char[]> filling_;
  std::unique_ptr<char[]> sending_;
  size_t filled_ = 0;
  unsigned given_ = 0;  // pieces handed over, by either way
  size_t to_send_ = 0;  // bytes of sending_ the thread has yet to write
  bool ending_ = false;
  int error_ = 0;       // errno of the first write that failed
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread writer_;
};

}  // namespace modhost
