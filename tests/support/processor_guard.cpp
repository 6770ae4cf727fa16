// The first code of a program built for one processor feature as a whole
// (REQUIRED_PROCESSOR, a name of __builtin_cpu_supports: "avx2",
// "x86-64-v4"). This file is built for any x86-64 and without the
// sanitizers, and runs as a constructor of the highest priority a program may
// take, before the C++ static initialisers of every other file of the
// program: those are built for the feature and may already use its
// instructions (a test's registration, a table's initialiser). On a processor
// without the feature it says so and ends the program with exit status 77,
// which CTest counts as skipped, before any of them runs. Only the
// sanitizers' registration of each file's globals comes earlier (priority
// 99: two calls into their runtime, no instruction of the feature).
#include <unistd.h>

namespace {

__attribute__((constructor(101))) void require_processor() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports(REQUIRED_PROCESSOR)) return;
  // write(2) alone: the standard streams are not made yet. Nothing is
  // buffered to flush at this point, as nothing has run.
  static const char text[] = "skipped: this processor has no " REQUIRED_PROCESSOR "\n";
  ssize_t written = write(STDOUT_FILENO, text, sizeof text - 1);
  static_cast<void>(written);
  _exit(77);
}

}  // namespace
