#pragma once
// Where a subcommand's outputs go. Every output name is decided here, so
// that a rule about outputs has one home; once a command's outputs are all
// known, refuse_shared_files (output_identity.h) keeps each of them off the
// inputs and the other outputs.

#include <string>

namespace modhost {

// "dir/song.mod" -> "song" + ending, in the current folder.
std::string default_output(const std::string& input, const std::string& ending);

}  // namespace modhost
