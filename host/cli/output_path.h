#pragma once
// Where the outputs of one run go. Every output name a subcommand writes is
// decided and claimed here, so that a rule about outputs (never replace an
// input or another output, never replace a file without --force) has one
// home; files are compared by identity (output_identity.h).

#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "options.h"
#include "output_identity.h"

namespace modhost {

// "dir/song.mod" -> "song" + ending: the name alone, without the folder.
std::string default_output(const std::string& input, const std::string& ending);

// "x.wav" -> "x.ch3.wav": the name of one channel's file beside an output.
std::string stem_output(const std::string& output, uint32_t channel);

class output_names {
 public:
  // o.output is "" (each song's default name), a folder (made when the first
  // output goes there) or one output, for one song.
  explicit output_names(const options& o);

  // The output of input: the one output, or input's default name with
  // ending, beside the song or in the folder.
  // Each call starts the outputs of another song.
  std::string for_song(const std::string& input, const std::string& ending);
  bool to_folder() const { return !folder_.empty(); }

  // To be called for every output before anything is written to it; role
  // names it in messages ("--copy8"). Makes the output folder first, then
  // refuses, comparing files by identity, an output that is one of the
  // run's inputs or another output of the same song (usage_error), or one
  // that an earlier song of this run wrote (file_error). Returns false, and
  // the song is to be skipped, for an existing file when --force is not
  // given (a link at the name is such a file). A device or a pipe is
  // written in place only under a name given as such (-o NAME, --copy8
  // NAME); under any other it fails the song. With --dry-run nothing is
  // made and the folder need not be writable. Each input is identified
  // once, each output once when claimed and once when its song is done, so
  // that a batch costs the same per song however many songs it has.
  bool claim(const std::string& path, const std::string& role = "");

  // Says on one line that path exists and is kept, so the song's output was
  // not written. A run that skipped one ends with exit status 1, as one in
  // which a song failed: skipped_status() gives that status, or 0.
  void skip(const std::string& path);
  int skipped_status() const { return skipped_ ? 1 : 0; }

 private:
  struct claimed_output {
    named_file file;
    file_identity id;
  };
  // The outputs of the song before this one, done now: their files as they
  // stand, among the earlier songs' outputs.
  void settle_song_outputs();
  void make_folder();

  std::vector<named_file> inputs_;
  std::unordered_map<std::string, size_t> input_keys_;  // identity key -> index in inputs_
  std::string single_;
  std::string copy8_;  // --copy8's name, written in place when it is a device
  std::string folder_;
  bool force_ = false;
  bool dry_run_ = false;
  bool folder_made_ = false;
  std::atomic<bool> skipped_{false};  // set by songs that may go at once
  std::vector<claimed_output> song_outputs_;            // of the song now claiming
  std::unordered_set<std::string> earlier_keys_;        // identity keys of earlier songs' outputs
};

}  // namespace modhost
