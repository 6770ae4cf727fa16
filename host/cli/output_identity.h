#pragma once
// No output may be the same file as an input or as another output: a render
// over its own song, or two outputs into one file, loses data. Files are
// compared by identity, not by spelling: device and inode where the file
// exists (a symbolic link is the file it names), and the resolved path (the
// folder's links followed, the last name as written) where it does not yet.
// An output's folder must exist when its identity is taken, or its path
// cannot be resolved.

#include <sys/types.h>

#include <string>
#include <vector>

namespace modhost {

// One file a command reads or writes, with the words that come before its
// name in a message: "the song", "-o", "--copy8" and so on.
struct named_file {
  std::string path;  // "-" is standard output (or input)
  std::string role;
};

// What a name stands for, taken once: keys that two names of one file share.
struct file_identity {
  bool exists = false;        // device and inode hold the file's
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;       // "" for standard output
  bool is_stdout = false;

  // "i:DEVICE:INODE", or "" when the file does not exist.
  std::string inode_key() const;
  // "p:RESOLVED", or "" for standard output.
  std::string path_key() const;
  bool same_as(const file_identity& other) const;
};

// The identity of path now ("-": standard output, which has one only when it
// is a file of its own, as in `-o - >> song.mod`).
file_identity identify(const std::string& path);

// Whether a and b name the same file ("-" being standard output).
bool same_file(const std::string& a, const std::string& b);

// "the song x.mod", "standard output".
std::string described(const named_file& f);

// Throws usage_error, one line naming both files, when an output is an input
// or another output. Call it once all outputs are decided and their folders
// exist, before anything is written.
void refuse_shared_files(const std::vector<named_file>& inputs, const std::vector<named_file>& outputs);

}  // namespace modhost
