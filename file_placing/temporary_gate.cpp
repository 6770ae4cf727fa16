#include "temporary_gate.h"

#include <pthread.h>

#include <atomic>

namespace file_placing {

namespace {

// Lock-free, so that a signal handler may use them.
std::atomic<int> makers_inside{0};
std::atomic<bool> closed{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

temporary_gate::temporary_gate() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old_);
  // Inside first, then the look at closed: a handler that closes after this
  // waits for this maker; one that closed before is seen here.
  makers_inside.fetch_add(1);
  open_ = !closed.load();
}

temporary_gate::~temporary_gate() {
  makers_inside.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void close_temporary_gate() {
  closed.store(true);
  // A maker inside holds its own thread's signals back, so it is never the
  // thread this runs on: it leaves the gate in a few instructions.
  while (makers_inside.load() > 0) {
  }
}

}  // namespace file_placing
