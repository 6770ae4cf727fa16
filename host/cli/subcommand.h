#pragma once
// One subcommand of modhost as the command line knows it: its names and help
// texts, its options, the rules between them and the function that runs it.
// Each subcommand file defines one `extern const subcommand NAME_subcommand`;
// subcommands.cpp lists them.

#include <span>
#include <string>

#include "options.h"

namespace CLI {
class App;
}

namespace modhost {

struct subcommand {
  const char* name;
  const char* operand;  // what the positional arguments are: "SONG...", "SONG", "IN.wav"
  const char* operand_words;  // one of them in words, for "NAME wants ...": "a song file"
  bool several;         // takes several of them
  const char* summary;  // one line for `modhost --help`
  const char* usage;    // after "Usage: modhost NAME "
  const char* about;    // the paragraph of `modhost NAME --help`
  // Adds the subcommand's options to app, each storing into o (the helpers
  // of option_kinds.h make the shared ones). The help lists them in this order.
  void (*define)(CLI::App& app, options& o);
  // Rules between options once the whole line is read: usage_error. May be null.
  void (*check)(const options& o);
  // The work: the process exit status, or usage_error / file_error.
  int (*run)(const options& o);
};

// Every subcommand, in the order `modhost --help` lists them.
std::span<const subcommand* const> every_subcommand();
// The subcommand called name, or nullptr.
const subcommand* find_subcommand(const std::string& name);

}  // namespace modhost
