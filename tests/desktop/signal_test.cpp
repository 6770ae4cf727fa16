// The real mod2pdb and pdb2mod under faults while they write, each write
// slowed by the platform layer's test switch CONVERTER_TEST_WRITE_DELAY_MS:
// a catchable signal leaves nothing, SIGKILL leaves only a temporary that no
// walk takes, never a file cut short under its own name, and a file that
// took the output's name meanwhile is kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "module_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;

bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::map<std::string, bytes> contents(const fs::path& dir) {
  std::map<std::string, bytes> all;
  for (const auto& e : fs::directory_iterator(dir)) all[e.path().filename().string()] = slurp(e.path());
  return all;
}

// The tool started in `dir` with every write delayed by `delay_ms`.
pid_t start(const std::string& tool, const fs::path& dir, int delay_ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    setenv("CONVERTER_TEST_WRITE_DELAY_MS", std::to_string(delay_ms).c_str(), 1);
    execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
  return pid;
}

// Waits until the tool has begun its output: a temporary file in `dir`.
bool writing(const fs::path& dir) {
  for (int i = 0; i < 500; ++i) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind(".convert-", 0) == 0 && fs::file_size(e.path()) > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct tool_case {
  const char* what;
  std::string tool;
  std::string input, output;
  bytes in, out;
};

class converter_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "converter-faults-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    test_support::module_plan plan;
    for (std::uint32_t i = 0; i < 31; ++i) plan.lengths[i] = 100 + i;
    module = test_support::make_module(plan);
    // The database as a run without faults writes it.
    put(dir / "song.mod", module);
    EXPECT_EQ(WEXITSTATUS(finish(start(MOD2PDB_PATH, dir, 0))), 1);
    database = slurp(dir / "song.PDB");
    fs::remove_all(dir);
    fs::create_directory(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<tool_case> cases() const {
    return {{"mod2pdb", MOD2PDB_PATH, "song.mod", "song.PDB", module, database},
            {"pdb2mod", PDB2MOD_PATH, "song.pdb", "song.mod", database, module}};
  }
  fs::path dir;
  bytes module, database;
};

TEST_F(converter_faults, a_catchable_signal_mid_write_leaves_nothing) {
  for (const tool_case& c : cases()) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + " signal " + std::to_string(sig));
      fs::remove_all(dir);
      fs::create_directory(dir);
      put(dir / c.input, c.in);
      const pid_t pid = start(c.tool, dir, 20);
      ASSERT_TRUE(writing(dir));
      EXPECT_FALSE(fs::exists(dir / c.output)) << "the name appears only when the file is whole";
      kill(pid, sig);
      const int status = finish(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "ended by the signal, as before";
      EXPECT_EQ(contents(dir), (std::map<std::string, bytes>{{c.input, c.in}}));
    }
  }
}

TEST_F(converter_faults, sigkill_leaves_a_temporary_no_walk_takes_and_no_output) {
  for (const tool_case& c : cases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    put(dir / c.input, c.in);
    const pid_t pid = start(c.tool, dir, 20);
    ASSERT_TRUE(writing(dir));
    kill(pid, SIGKILL);
    finish(pid);
    EXPECT_FALSE(fs::exists(dir / c.output));
    EXPECT_EQ(contents(dir).size(), 2u) << "the input and the temporary";
    // Another run takes neither the temporary nor anything else for an input.
    EXPECT_EQ(WEXITSTATUS(finish(start(c.tool, dir, 0))), 1);
    EXPECT_EQ(slurp(dir / c.output), c.out);
    EXPECT_EQ(contents(dir).size(), 3u);
  }
}

TEST_F(converter_faults, a_file_that_took_the_name_meanwhile_is_kept) {
  for (const tool_case& c : cases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    put(dir / c.input, c.in);
    const pid_t pid = start(c.tool, dir, 5);
    ASSERT_TRUE(writing(dir));
    put(dir / c.output, {'k', 'e', 'e', 'p'});
    const int status = finish(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(contents(dir), (std::map<std::string, bytes>{{c.input, c.in}, {c.output, {'k', 'e', 'e', 'p'}}}));
  }
}

}  // namespace
