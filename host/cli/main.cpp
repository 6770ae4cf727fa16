// modhost: renders, plays and inspects songs through the arm_mod engine.

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "batch.h"
#include "file_placing/place_new.h"
#include "file_placing/temporary_gate.h"
#include "options.h"
#include "sound_file.h"
#include "standard_output.h"
#include "subcommand.h"
#include "terminal_keys.h"

namespace {

void on_signal(int sig) {
  file_placing::close_temporary_gate();
  modhost::remove_pending_outputs();
  file_placing::remove_pending();
  modhost::restore_terminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Every signal whose default action ends the process and that may come from
// outside it: a half-written temporary file must not outlive any of them.
// A signal the process was started with ignored (nohup, a pipeline's
// SIGPIPE) stays ignored. Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS) keep their default action, so that a crash is reported
// as one, by the system or by a sanitizer. SIGKILL and SIGSTOP cannot be
// caught: they leave the temporary file. SIGXFSZ (a file size limit
// reached) is ignored: the write then fails as on a full disk, for that
// song alone, and the others go on.
void remove_outputs_on_signals() {
  std::signal(SIGXFSZ, SIG_IGN);
  const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                        SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
  std::vector<int> all(std::begin(ending), std::end(ending));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
  for (int sig : all) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

int run(const std::vector<std::string>& args) {
  try {
    modhost::options o = modhost::parse_command_line(args);
    if (o.cmd == modhost::command::run) return modhost::find_subcommand(o.name)->run(o);
    std::string text = o.cmd == modhost::command::version ? modhost::version_text() : modhost::help_text(o.name);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  } catch (...) {
    return modhost::report_failure(std::current_exception());
  }
}

// Every report goes to standard output through stdio, whose error mark
// stays set once a write has failed: one look at the end, after the last
// flush, sees any write of the run that did not reach its file (a full
// disk, /dev/full, a closed pipe with SIGPIPE ignored).
int check_standard_output(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return status;
  const int error = errno;
  modhost::report(std::string("standard output: cannot write") + (error != 0 ? ": " : "") +
                  (error != 0 ? std::strerror(error) : ""));
  return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  remove_outputs_on_signals();
  modhost::wait_on_full_standard_output();
  const std::vector<std::string> args(argv, argv + argc);
  return check_standard_output(run(args));
}
