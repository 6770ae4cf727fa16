#include "output_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "options.h"

namespace modhost {
namespace {

struct identity {
  bool by_inode = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // resolved, when by_inode is false

  bool operator==(const identity& o) const {
    if (by_inode != o.by_inode) return false;
    return by_inode ? device == o.device && inode == o.inode : path == o.path;
  }
};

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

// Standard output counts when it is a file of its own: `-o - >> song.mod`.
std::optional<identity> identity_of(const std::string& path) {
  struct stat st {};
  identity id;
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  } else if (stat(path.c_str(), &st) != 0) {
    id.path = resolved(path);
    return id;
  }
  id.by_inode = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

std::string described(const named_file& f) {
  std::string name = f.path == "-" ? std::string("standard output") : f.path;
  return f.role.empty() ? name : f.role + " " + name;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  auto ia = identity_of(a), ib = identity_of(b);
  return ia && ib && *ia == *ib;
}

void refuse_shared_files(const std::vector<named_file>& inputs, const std::vector<named_file>& outputs) {
  std::vector<std::optional<identity>> in_ids;
  for (const auto& f : inputs) in_ids.push_back(f.path == "-" ? std::nullopt : identity_of(f.path));
  std::vector<std::optional<identity>> out_ids;
  for (const auto& f : outputs) out_ids.push_back(identity_of(f.path));
  for (size_t o = 0; o < outputs.size(); ++o) {
    if (!out_ids[o]) continue;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (in_ids[i] && *in_ids[i] == *out_ids[o]) {
        throw usage_error(described(outputs[o]) + " is the same file as " + described(inputs[i]) +
                          ", which it would replace");
      }
    }
    for (size_t k = 0; k < o; ++k) {
      if (out_ids[k] && *out_ids[k] == *out_ids[o]) {
        throw usage_error(described(outputs[o]) + " is the same file as " + described(outputs[k]));
      }
    }
  }
}

}  // namespace modhost
