#pragma once
// No output may be the same file as an input or as another output: a render
// over its own song, or two outputs into one file, loses data. Files are
// compared by identity, not by spelling: device and inode where the file
// exists (a symbolic link is the file it names), the resolved path where it
// does not yet.

#include <string>
#include <vector>

namespace modhost {

// One file a command reads or writes, with the words that come before its
// name in a message: "the song", "-o", "--copy8" and so on.
struct named_file {
  std::string path;  // "-" is standard output (or input)
  std::string role;
};

// Whether a and b name the same file ("-" being standard output).
bool same_file(const std::string& a, const std::string& b);

// Throws usage_error, one line naming both files, when an output is an input
// or another output. Call it once all outputs are decided, before anything
// is written.
void refuse_shared_files(const std::vector<named_file>& inputs, const std::vector<named_file>& outputs);

}  // namespace modhost
