// The making of temporary files, kept apart from the signal handler that
// removes them. A temporary is made and recorded for the handler in two
// steps; a signal between them, on this thread or on another of the
// process (a batch renders songs on several), would leave the file behind.
// So a maker holds a temporary_gate across both steps: it holds back every
// signal of its own thread, and a handler on another thread first calls
// close_temporary_gate(), which waits until every maker inside has
// recorded its file and lets no new one in.
#pragma once

#include <signal.h>

namespace file_placing {

class temporary_gate {
 public:
  temporary_gate();
  ~temporary_gate();
  temporary_gate(const temporary_gate&) = delete;
  temporary_gate& operator=(const temporary_gate&) = delete;

  // false once a handler has closed the gate: make nothing, the process is
  // ending.
  bool open() const { return open_; }

 private:
  sigset_t old_;
  bool open_;
};

// For a signal handler (async-signal-safe), before it removes the recorded
// temporaries: no temporary is made from now on, and none is left between
// its making and its record.
void close_temporary_gate();

}  // namespace file_placing
