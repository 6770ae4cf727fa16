/*
 * Runs a program as a child process and hands back its exit status and what it wrote, and reads
 * and writes the files such runs use. Both run_modhost overloads end in run_program, which gives
 * each run its own temp_folder for the captured streams, apart from the caller's working folder.
 * The child sets up its streams, limits, signals and environment before execv, while the parent
 * polls until it ends and then reads the captures. The readers return empty data for a file that
 * cannot be opened, so callers have to check for content themselves.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

temp_folder::temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "modhost-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
  // terminating zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

temp_folder::~temp_folder() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which in a destructor would end the
  // test program.
  fs::remove_all(path_, ec);
}

// The order is whatever the file system gives; a caller that compares several names has to sort
// them first.
std::vector<std::string> temp_folder::names() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
  return out;
}

static std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const run_options& how) {
  temp_folder capture;
  std::string out_path = capture.file("stdout");
  std::string err_path = capture.file("stderr");
  int master = -1, slave = -1;
  if (how.stderr_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A given stdout_path is opened without O_CREAT or O_TRUNC: the caller must create the file
    // first, or the child ends with 127.
    int out = how.stdout_path.empty() ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                      : open(how.stdout_path.c_str(), O_WRONLY);
    int err = how.stderr_terminal ? slave : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    // _exit leaves without running the exit handlers or flushing the stream buffers that the child
    // copied from the test process.
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (how.stdout_nonblocking) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    if (master >= 0) close(master);
    // A signal test must not leave a core file among the outputs.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Limits set here survive execv, so they bind the program and not the test process.
    if (how.file_size_limit != 0) {
      rlimit size{how.file_size_limit, how.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    if (how.memory_limit != 0) {
      rlimit memory{how.memory_limit, how.memory_limit};
      setrlimit(RLIMIT_AS, &memory);
    }
    // The tool starts with every signal at its default, whatever this
    // process ignores or blocks.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    // The signal mask, like an ignored signal, is inherited through execv; a signal blocked here
    // would otherwise never end the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const auto& [k, v] : how.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  run_result r;
  // The parent must drop its copy of the terminal's slave end, or the last reads from the master
  // would wait for ever after the child has gone.
  if (slave >= 0) close(slave);
  int status = 0;
  auto started = std::chrono::steady_clock::now();
  bool terminated = false;
  for (;;) {
    if (master >= 0) {
      // Keep the terminal drained so that the child never blocks on it.
      pollfd p{master, POLLIN, 0};
      // The wait of up to 10 ms also paces the loop, as the sleep does in the other branch.
      if (poll(&p, 1, 10) > 0) {
        char chunk[4096];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got > 0) r.err.append(chunk, static_cast<size_t>(got));
      }
    } else {
      usleep(2000);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    // The signal is sent once. With terminate_after_ms 300, SIGKILL follows when 10300 ms have
    // passed since the start.
    if (how.terminate_after_ms > 0 && !terminated &&
        std::chrono::steady_clock::now() - started > std::chrono::milliseconds(how.terminate_after_ms)) {
      kill(pid, how.terminate_signal);
      terminated = true;
    }
    if (terminated && std::chrono::steady_clock::now() - started >
                          std::chrono::milliseconds(how.terminate_after_ms + 10000)) {
      kill(pid, SIGKILL);  // it did not end on the signal: the test fails, never hangs
    }
  }
  // Collects what the child wrote between the last poll and its end; the read fails once the
  // terminal is empty and has no writer.
  if (master >= 0) {
    char chunk[4096];
    ssize_t got;
    while ((got = read(master, chunk, sizeof chunk)) > 0) r.err.append(chunk, static_cast<size_t>(got));
    close(master);
  } else {
    r.err = slurp(err_path);
  }
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signalled = true;
    // SIGTERM is 15 and gives 143; signalled tells this from a program that itself exits with 143.
    r.status = 128 + WTERMSIG(status);
  }
  // With stdout_path set the capture file was never created, so this reads as empty.
  r.out = slurp(out_path);
  return r;
}

run_result run_modhost(const std::vector<std::string>& args, const std::string& cwd,
                       run_options how) {
  // A sanitizer's report must not pass for the tool's own status 1.
  how.env.emplace("ASAN_OPTIONS", "exitcode=86");
  // emplace keeps a value the caller has already set under the same name.
  how.env.emplace("UBSAN_OPTIONS", "exitcode=86");
  return run_program(MODHOST_BINARY, args, cwd, how);
}

run_result run_modhost(const std::vector<std::string>& args, const std::string& cwd,
                       const std::map<std::string, std::string>& env) {
  run_options how;
  how.env = env;
  return run_modhost(args, cwd, how);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> read_pcm(const std::string& path, int* channels, int* rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // On a file that cannot be opened, channels and rate keep the values they had.
  if (f == nullptr) return {};
  std::vector<int16_t> values(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, values.data(), info.frames);
  sf_close(f);
  if (channels) *channels = info.channels;
  if (rate) *rate = info.samplerate;
  return values;
}

std::vector<int16_t> raw_pcm(const std::vector<uint8_t>& bytes) {
  // An odd last byte is dropped. The bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF give -1.
  std::vector<int16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return v;
}

std::string shared_module(const std::string& name) {
  fs::path p = fs::path(MODTRACKER_SHARED_DIR) / "modules" / name;
  return fs::exists(p) ? p.string() : "";
}

sample_fields square(const std::string& name, uint32_t length, uint32_t volume, uint32_t loop_start,
                   uint32_t loop_len, uint32_t finetune) {
  return {.name = name,
          .finetune = finetune,
          .volume = volume,
          .loop_start = loop_start,
          .loop_len = loop_len,
          .data = test_support::square_wave(length, 32, -96, 96)};
}

}  // namespace testing_support
