// modhost: renders, plays and inspects songs through the arm_mod engine.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "options.h"
#include "sound_file.h"

namespace {

void on_signal(int sig) {
  modhost::remove_pending_outputs();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  std::vector<std::string> args(argv, argv + argc);
  try {
    modhost::options o = modhost::parse_command_line(args);
    switch (o.cmd) {
      case modhost::command::help: {
        std::string text = modhost::help_text(o.help_topic);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
      }
      case modhost::command::version: {
        std::string text = modhost::version_text();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
      }
      case modhost::command::render: return modhost::run_render(o);
      case modhost::command::info: return modhost::run_info(o);
      case modhost::command::check: return modhost::run_check(o);
      case modhost::command::preview: return modhost::run_preview(o);
      case modhost::command::capture: return modhost::run_capture(o);
      case modhost::command::play: return modhost::run_play(o);
    }
  } catch (...) {
    return modhost::report_failure(std::current_exception());
  }
  return 0;
}
