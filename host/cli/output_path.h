#pragma once
// Where the outputs of one run go. Every output name a subcommand writes is
// decided and claimed here, so that a rule about outputs (never replace an
// input, never replace a file without --force) has one home.

#include <set>
#include <string>
#include <vector>

#include "options.h"

namespace modhost {

// "dir/song.mod" -> "song" + ending, in the current folder.
std::string default_output(const std::string& input, const std::string& ending);

// "x.wav" -> "x.ch3.wav": the name of one channel's file beside an output.
std::string stem_output(const std::string& output, uint32_t channel);

class output_names {
 public:
  // o.output is "" (each song's default name), a folder (made when the first
  // output goes there) or one output, for one song.
  explicit output_names(const options& o);

  // The output of input: the one output, or input's default name with
  // ending, here or in the folder.
  std::string for_song(const std::string& input, const std::string& ending) const;
  bool to_folder() const { return !folder_.empty(); }

  // To be called for every output before anything is written to it.
  // Refuses an output that is one of the run's inputs (usage_error) or that
  // an earlier song of this run wrote (file_error). Returns false, and the
  // song is to be skipped, for an existing file when --force is not given.
  bool claim(const std::string& path);

  // The line that says a song was skipped for path.
  static std::string skipped_line(const std::string& path);

 private:
  std::vector<std::string> inputs_;
  std::string single_;
  std::string folder_;
  bool force_ = false;
  bool folder_made_ = false;
  std::set<std::string> claimed_;
};

}  // namespace modhost
