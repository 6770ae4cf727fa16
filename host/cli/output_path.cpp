#include "output_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "batch.h"
#include "output_target.h"

namespace modhost {

std::string default_output(const std::string& input, const std::string& ending) {
  std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
  auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  if (base.empty() || base == "." || base == "..") base = "song";
  return base + ending;
}

std::string stem_output(const std::string& output, uint32_t channel) {
  const std::string tag = ".ch" + std::to_string(channel);
  auto slash = output.rfind('/');
  auto dot = output.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return output + tag;
  }
  return output.substr(0, dot) + tag + output.substr(dot);
}

output_names::output_names(const options& o) : copy8_(o.copy8), force_(o.force), dry_run_(o.dry_run) {
  const char* role = o.name == "capture" ? "the recording" : "the song";
  for (const auto& input : o.inputs) {
    inputs_.push_back({input, role});
    if (input == "-") continue;
    const file_identity id = identify(input);
    for (const std::string& key : {id.inode_key(), id.path_key()}) {
      if (!key.empty()) input_keys_.emplace(key, inputs_.size() - 1);
    }
  }
  (names_folder(o.output) ? folder_ : single_) = o.output;
}

std::string output_names::for_song(const std::string& input, const std::string& ending) {
  settle_song_outputs();
  if (!single_.empty()) return single_;
  if (to_folder()) return folder_ + default_output(input, ending);
  // Beside the song, as a glob of songs in other folders expects.
  auto slash = input.rfind('/');
  return (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) +
         default_output(input, ending);
}

void output_names::settle_song_outputs() {
  for (const auto& c : song_outputs_) {
    const file_identity now = identify(c.file.path);
    for (const std::string& key : {c.id.inode_key(), c.id.path_key(), now.inode_key()}) {
      if (!key.empty()) earlier_keys_.insert(key);
    }
  }
  song_outputs_.clear();
}

void output_names::make_folder() {
  if (!to_folder() || folder_made_ || dry_run_) return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) throw file_error(folder_ + ": cannot make the folder: " + ec.message());
  folder_made_ = true;
}

bool output_names::claim(const std::string& path, const std::string& role) {
  // The folder first: a path through it resolves only once it exists.
  if (path != "-") make_folder();
  const named_file file{path, role};
  const file_identity id = identify(path);
  // Against the run's inputs and this song's other outputs: bad usage,
  // refused before the song writes anything.
  for (const std::string& key : {id.inode_key(), id.path_key()}) {
    auto input = key.empty() ? input_keys_.end() : input_keys_.find(key);
    if (input != input_keys_.end()) {
      throw usage_error(described(file) + " is the same file as " + described(inputs_[input->second]) +
                        ", which it would replace");
    }
  }
  for (const auto& c : song_outputs_) {
    if (c.id.same_as(id)) throw usage_error(described(file) + " is the same file as " + described(c.file));
  }
  if (path == "-") return true;
  // Against an earlier song's output: that song is done, this one fails.
  for (const std::string& key : {id.inode_key(), id.path_key()}) {
    if (!key.empty() && earlier_keys_.count(key) != 0) {
      throw file_error(path + ": an earlier song of this run was written there");
    }
  }
  song_outputs_.push_back({file, id});
  if (is_direct_target(path)) {
    // A device or a pipe is written in place where it was named (-o NAME,
    // --copy8 NAME). Under a name modhost made (beside the song, in -o DIR/,
    // a stem, a database's name) it was not asked for: a pipe planted there
    // would hold the run for good, and a device would take the song's bytes.
    if (path == single_ || path == copy8_) return true;
    throw file_error(path + ": is a device or a pipe, not a file: not written (-o " + path +
                     " writes to it)");
  }
  if (is_system_link_to_a_file(path)) {
    throw file_error(path + ": is the system's link to a file, not a device or a pipe: not written (name the "
                            "file itself)");
  }
  // Any other name that exists, a link of any kind included, is kept.
  struct stat st {};
  if (!force_ && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
  // A dry run writes nothing: the folder it would make need not exist, nor
  // may it be written in.
  if (!dry_run_ || !to_folder()) check_writable(path, !dry_run_);
  return true;
}

void output_names::skip(const std::string& path) {
  report(path + " exists, skipped (--force replaces it)");
  skipped_ = true;
}

}  // namespace modhost
