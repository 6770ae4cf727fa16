#include "output_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sound_file.h"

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

output_names::output_names(const options& o) : force_(o.force) {
  const char* role = o.name == "capture" ? "the recording" : "the song";
  for (const auto& input : o.inputs) inputs_.push_back({input, role});
  (names_folder(o.output) ? folder_ : single_) = o.output;
}

std::string output_names::for_song(const std::string& input, const std::string& ending) {
  ++song_;
  if (!single_.empty()) return single_;
  if (to_folder()) return folder_ + default_output(input, ending);
  // Beside the song, as a glob of songs in other folders expects.
  auto slash = input.rfind('/');
  return (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) +
         default_output(input, ending);
}

bool output_names::claim(const std::string& path, const std::string& role) {
  // Against the run's inputs and this song's other outputs: bad usage,
  // refused before the song writes anything.
  std::vector<named_file> song_outputs;
  for (const auto& c : claimed_) {
    if (c.song == song_) song_outputs.push_back(c.file);
  }
  song_outputs.push_back({path, role});
  refuse_shared_files(inputs_, song_outputs);
  if (path == "-") return true;
  // Against an earlier song's output: that song is done, this one fails.
  for (const auto& c : claimed_) {
    if (c.song != song_ && same_file(c.file.path, path)) {
      throw file_error(path + ": an earlier song of this run was written there");
    }
  }
  claimed_.push_back({song_outputs.back(), song_});
  if (to_folder() && !folder_made_) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) throw file_error(folder_ + ": cannot make the folder: " + ec.message());
    folder_made_ = true;
  }
  struct stat st {};
  if (!force_ && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return false;
  check_writable(path);
  return true;
}

std::string output_names::skipped_line(const std::string& path) {
  return path + " exists, skipped (--force replaces it)";
}

}  // namespace modhost
