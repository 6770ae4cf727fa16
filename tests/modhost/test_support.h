#pragma once
// What the modhost tests share: a folder of their own, running the tool as a
// program, made-up samples and reading PCM back.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "module_builder.h"

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Names of the files in it.
  std::vector<std::string> names() const;

 private:
  fs::path path_;
};

struct run_result {
  int status = -1;       // exit status; 128 + n for a signal n
  bool signalled = false;
  std::string out;
  std::string err;
};

struct run_options {
  std::map<std::string, std::string> env;  // added to the environment
  bool stderr_terminal = false;            // standard error on a pseudo-terminal
  int terminate_after_ms = 0;              // send a signal after this long (0: never)
  int terminate_signal = SIGTERM;          // the signal sent then
  std::string stdout_path;                 // standard output goes to this file (out stays empty)
  bool stdout_nonblocking = false;         // standard output left with O_NONBLOCK, as a shell may pass it
  uint64_t file_size_limit = 0;            // RLIMIT_FSIZE in bytes (0: none)
  uint64_t memory_limit = 0;               // RLIMIT_AS in bytes (0: none)
};

// Runs program with args in folder cwd.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const run_options& how = {});
run_result run_modhost(const std::vector<std::string>& args, const std::string& cwd,
                       const std::map<std::string, std::string>& env = {});
run_result run_modhost(const std::vector<std::string>& args, const std::string& cwd,
                       run_options how);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Interleaved 16-bit values of a sound file read with libsndfile.
std::vector<int16_t> read_pcm(const std::string& path, int* channels = nullptr, int* rate = nullptr);
// Signed 16-bit little-endian values of raw bytes.
std::vector<int16_t> raw_pcm(const std::vector<uint8_t>& bytes);

std::string shared_module(const std::string& name);  // "" when the folder is absent

using test_support::module_builder;
using test_support::sample_fields;

// A sample of length bytes of a square wave (16 bytes low, 16 high);
// loop_len 0 = no loop.
sample_fields square(const std::string& name, uint32_t length, uint32_t volume = 64, uint32_t loop_start = 0,
                   uint32_t loop_len = 0, uint32_t finetune = 0);

}  // namespace testing_support
