#include "output_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "options.h"

namespace modhost {
namespace {

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  // The file does not exist: its folder does, or the write fails later on
  // its own. Resolve the folder and keep the last name as written.
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(folder.c_str(), buffer) != nullptr) folder = buffer;
  return folder + "/" + name;
}

}  // namespace

std::string file_identity::inode_key() const {
  return exists ? "i:" + std::to_string(device) + ":" + std::to_string(inode) : std::string();
}

std::string file_identity::path_key() const { return is_stdout ? std::string() : "p:" + resolved; }

bool file_identity::same_as(const file_identity& other) const {
  if (exists && other.exists) return device == other.device && inode == other.inode;
  return !is_stdout && !other.is_stdout && resolved == other.resolved;
}

file_identity identify(const std::string& path) {
  file_identity id;
  struct stat st {};
  if (path == "-") {
    id.is_stdout = true;
    id.exists = fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  } else {
    id.resolved = resolved(path);
    id.exists = stat(path.c_str(), &st) == 0;
  }
  if (id.exists) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  return id;
}

bool same_file(const std::string& a, const std::string& b) { return identify(a).same_as(identify(b)); }

std::string described(const named_file& f) {
  std::string name = f.path == "-" ? std::string("standard output") : f.path;
  return f.role.empty() ? name : f.role + " " + name;
}

void refuse_shared_files(const std::vector<named_file>& inputs, const std::vector<named_file>& outputs) {
  std::vector<file_identity> in_ids;
  for (const auto& f : inputs) in_ids.push_back(f.path == "-" ? file_identity{} : identify(f.path));
  std::vector<file_identity> out_ids;
  for (const auto& f : outputs) out_ids.push_back(identify(f.path));
  for (size_t o = 0; o < outputs.size(); ++o) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].path != "-" && in_ids[i].same_as(out_ids[o])) {
        throw usage_error(described(outputs[o]) + " is the same file as " + described(inputs[i]) +
                          ", which it would replace");
      }
    }
    for (size_t k = 0; k < o; ++k) {
      if (out_ids[k].same_as(out_ids[o])) {
        throw usage_error(described(outputs[o]) + " is the same file as " + described(outputs[k]));
      }
    }
  }
}

}  // namespace modhost
