// The table of modhost's subcommands.
//
// A subcommand is one file (render.cpp, info.cpp, ...) that defines its
// options with CLI11 (from the shared kinds of option_kinds.h or its own),
// the rules between them, its run function and, at its end,
//     extern const subcommand NAME_subcommand{"NAME", ...};
// (see subcommand.h). Adding one is that file and one line X(NAME) below;
// the help, the parsing and the exit statuses (2 for bad usage) follow from
// the table. The CMake list picks the file up by itself.

#include "subcommand.h"

#define MODHOST_SUBCOMMANDS(X) \
  X(render)                    \
  X(info)                      \
  X(check)                     \
  X(fix)                       \
  X(preview)                   \
  X(capture)                   \
  X(play)                      \
  X(convert)

namespace modhost {

#define MODHOST_DECLARE(name) extern const subcommand name##_subcommand;
MODHOST_SUBCOMMANDS(MODHOST_DECLARE)
#undef MODHOST_DECLARE

namespace {
#define MODHOST_ENTRY(name) &name##_subcommand,
const subcommand* const table[] = {MODHOST_SUBCOMMANDS(MODHOST_ENTRY)};
#undef MODHOST_ENTRY
}  // namespace

std::span<const subcommand* const> every_subcommand() { return table; }

const subcommand* find_subcommand(const std::string& name) {
  for (const subcommand* s : table) {
    if (name == s->name) return s;
  }
  return nullptr;
}

}  // namespace modhost
