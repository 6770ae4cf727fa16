#pragma once
// Where a subcommand's outputs go. Every output name is decided here, so
// that a rule about outputs (never replace an input, say) has one home.

#include <string>

namespace modhost {

// "dir/song.mod" -> "song" + ending, in the current folder.
std::string default_output(const std::string& input, const std::string& ending);

}  // namespace modhost
