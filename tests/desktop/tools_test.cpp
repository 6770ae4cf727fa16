// The real mod2pdb and pdb2mod in scratch directories.
//
// The tools under test are the ones built beside this test. Setting
// CONVERTER_MOD2PDB and CONVERTER_PDB2MOD to other commands (the Windows
// builds under wine) runs the same cases on those; their messages then go to
// a message box rather than standard error, and every output is also
// compared with what the tools built here write for the same input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "module_builder.h"

namespace fs = std::filesystem;
using test_support::bytes;

namespace {

struct tool {
  std::string command;
  std::string native;  // the tool built here
};

bool foreign() {
  return std::getenv("CONVERTER_MOD2PDB") != nullptr || std::getenv("CONVERTER_PDB2MOD") != nullptr;
}

tool mod2pdb() {
  const char* other = std::getenv("CONVERTER_MOD2PDB");
  return {other ? other : MOD2PDB_PATH, MOD2PDB_PATH};
}

tool pdb2mod() {
  const char* other = std::getenv("CONVERTER_PDB2MOD");
  return {other ? other : PDB2MOD_PATH, PDB2MOD_PATH};
}

struct outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs `command` in `dir`, its output caught beside the directory.
outcome run_in(const fs::path& dir, const std::string& command, const std::string& arguments = "") {
  const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
  const std::string line = "cd '" + dir.string() + "' && " + command + " " + arguments + " >'" + out.string() + "' 2>'" +
                           err.string() + "' </dev/null";
  const int raw = std::system(line.c_str());
  outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp_text(out), slurp_text(err)};
  fs::remove(out);
  fs::remove(err);
  return o;
}

// Every plain file in `dir` with its bytes.
std::map<std::string, bytes> contents(const fs::path& dir) {
  std::map<std::string, bytes> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) all[e.path().filename().string()] = slurp(e.path());
  }
  return all;
}

class tools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "converters-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }
  fs::path folder(const std::string& name) {
    fs::create_directories(root / name);
    return root / name;
  }
  // Runs the tool in `dir`; for a foreign tool, also runs the native one on a
  // copy made beforehand and expects the same files with the same bytes.
  outcome run(const tool& t, const fs::path& dir, const std::string& arguments = "") {
    fs::path twin;
    if (foreign()) {
      twin = dir.string() + ".native";
      fs::remove_all(twin);
      fs::copy(dir, twin, fs::copy_options::recursive);
    }
    const outcome o = run_in(dir, t.command, arguments);
    if (foreign()) {
      run_in(twin, t.native, arguments);
      EXPECT_EQ(contents(dir), contents(twin)) << "outputs differ from the native tool's in " << dir;
      fs::remove_all(twin);
    }
    EXPECT_EQ(o.out, "") << "nothing goes to standard output";
    return o;
  }
  // Messages are checked where they go to standard error.
  void expect_messages(const outcome& o, const std::string& lines) {
    if (!foreign()) {
      EXPECT_EQ(o.err, lines);
    }
  }
  fs::path root;
};

// The shared test modules, and which of them hold exactly their announced data.
struct shared_module {
  fs::path path;
  bool exact;
};

std::vector<shared_module> shared_modules() {
  std::vector<shared_module> found;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(fs::path(MODTRACKER_SHARED_DIR) / "modules", error)) {
    if (e.path().extension() != ".mod") continue;
    const bytes m = slurp(e.path());
    found.push_back({e.path(), test_support::announced_size(m) == m.size()});
  }
  return found;
}

TEST_F(tools, every_shared_module_survives_the_round_trip) {
  const auto modules = shared_modules();
  if (modules.empty()) GTEST_SKIP() << "no shared modules in " << MODTRACKER_SHARED_DIR;
  const fs::path there = folder("there"), back = folder("back");
  for (const auto& m : modules) fs::copy_file(m.path, there / m.path.filename());
  const outcome made = run(mod2pdb(), there);
  EXPECT_EQ(made.status, 1);
  for (const auto& m : modules) {
    // Untouched, whatever became of it.
    EXPECT_EQ(slurp(there / m.path.filename()), slurp(m.path)) << m.path;
    const fs::path db = there / (m.path.stem().string() + ".PDB");
    if (fs::exists(db)) fs::copy_file(db, back / db.filename());
    if (m.exact) {
      EXPECT_TRUE(fs::exists(db)) << db;
    }
  }
  EXPECT_EQ(run(pdb2mod(), back).status, 1);
  std::size_t exact = 0;
  for (const auto& m : modules) {
    if (!m.exact) continue;
    ++exact;
    EXPECT_TRUE(slurp(back / m.path.filename()) == slurp(m.path)) << m.path.filename();
  }
  EXPECT_GE(exact, 1u);
}

TEST_F(tools, names_match_without_regard_to_letter_case) {
  const fs::path dir = folder("case");
  const bytes module = test_support::make_module({});
  for (const char* name : {"UPPER.MOD", "Mixed.Mod", "lower.mod"}) put(dir / name, module);
  put(dir / "other.txt", module);
  const outcome o = run(mod2pdb(), dir, "ignored arguments *.txt");
  EXPECT_EQ(o.status, 1);
  expect_messages(o, "");
  std::vector<std::string> names;
  for (const auto& [name, _] : contents(dir)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.Mod", "Mixed.PDB", "UPPER.MOD", "UPPER.PDB", "lower.PDB", "lower.mod", "other.txt"}));

  const fs::path back = folder("case-back");
  fs::copy_file(dir / "UPPER.PDB", back / "UPPER.PDB");
  fs::copy_file(dir / "lower.PDB", back / "lower.pdb");
  EXPECT_EQ(run(pdb2mod(), back).status, 1);
  EXPECT_EQ(slurp(back / "UPPER.MOD"), module);
  EXPECT_EQ(slurp(back / "lower.mod"), module);
}

TEST_F(tools, a_directory_named_like_a_module_gives_one_message) {
  const fs::path dir = folder("dir");
  fs::create_directory(dir / "x.mod");
  put(dir / "a.mod", test_support::make_module({}));
  const outcome o = run(mod2pdb(), dir);
  EXPECT_EQ(o.status, 1);
  expect_messages(o, "x.mod: Error: File not found\n");
  EXPECT_TRUE(fs::exists(dir / "a.PDB"));
  EXPECT_FALSE(fs::exists(dir / "x.PDB"));
}

TEST_F(tools, an_empty_directory_gives_status_0_and_nothing) {
  const fs::path dir = folder("empty");
  put(dir / "song.xm", {1, 2, 3});
  for (const tool& t : {mod2pdb(), pdb2mod()}) {
    const outcome o = run(t, dir);
    EXPECT_EQ(o.status, 0);
    expect_messages(o, "");
    EXPECT_EQ(contents(dir).size(), 1u);
  }
}

TEST_F(tools, existing_outputs_keep_their_contents) {
  const fs::path dir = folder("existing");
  const bytes module = test_support::make_module({});
  put(dir / "song.mod", module);
  put(dir / "song.PDB", {'k', 'e', 'e', 'p'});
  put(dir / "next.mod", module);
  EXPECT_EQ(run(mod2pdb(), dir).status, 1);
  EXPECT_EQ(slurp(dir / "song.PDB"), (bytes{'k', 'e', 'e', 'p'}));
  ASSERT_TRUE(fs::exists(dir / "next.PDB"));

  // The module the database came from, still beside it, stays as it is.
  put(dir / "song.mod", {'o', 'l', 'd'});
  fs::rename(dir / "next.PDB", dir / "song.pdb");
  fs::remove(dir / "song.PDB");
  EXPECT_EQ(run(pdb2mod(), dir).status, 1);
  EXPECT_EQ(slurp(dir / "song.mod"), (bytes{'o', 'l', 'd'}));
}

// Under a file size limit of 4096 bytes (ulimit -f counts 512-byte blocks) a
// large output fails mid-write: it is deleted with one message, the small
// one is written, and a later run with room writes the large one whole.
TEST_F(tools, an_output_that_cannot_be_written_whole_is_deleted) {
  if (foreign()) GTEST_SKIP() << "a file size limit of the POSIX process";
  test_support::module_plan large;
  large.lengths.fill(400);  // about 25 KB of samples
  const bytes big = test_support::make_module(large), small = test_support::make_module({});
  const fs::path made = folder("made"), dir = folder("limited");
  put(made / "big.mod", big);
  put(made / "small.mod", small);
  ASSERT_EQ(run(mod2pdb(), made).status, 1);

  struct step {
    tool t;
    std::string big_in, small_in, big_out, small_out;
    bytes big_bytes, small_bytes, big_expected, small_expected;
  };
  const step steps[] = {
      {mod2pdb(), "big.mod", "small.mod", "big.PDB", "small.PDB", big, small, slurp(made / "big.PDB"),
       slurp(made / "small.PDB")},
      {pdb2mod(), "big.pdb", "small.pdb", "big.mod", "small.mod", slurp(made / "big.PDB"), slurp(made / "small.PDB"),
       big, small},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.big_in);
    fs::remove_all(dir);
    fs::create_directories(dir);
    put(dir / s.big_in, s.big_bytes);
    put(dir / s.small_in, s.small_bytes);
    const outcome limited = run_in(dir, "ulimit -f 8 && " + s.t.command);
    EXPECT_EQ(limited.status, 1) << "ended by a signal, or exited as on success";
    EXPECT_EQ(limited.err, s.big_out + ": Error: File not written\n");
    EXPECT_FALSE(fs::exists(dir / s.big_out));
    EXPECT_EQ(slurp(dir / s.small_out), s.small_expected);

    fs::remove(dir / s.small_out);
    EXPECT_EQ(run_in(dir, s.t.command).status, 1);
    EXPECT_EQ(slurp(dir / s.big_out), s.big_expected);
    EXPECT_EQ(slurp(dir / s.small_out), s.small_expected);
  }
}

TEST_F(tools, a_link_in_the_way_is_never_written_through) {
  if (foreign()) GTEST_SKIP() << "POSIX links";
  const fs::path dir = folder("links"), elsewhere = folder("elsewhere");
  put(dir / "a.mod", test_support::make_module({}));
  put(dir / "b.mod", test_support::make_module({}));
  put(dir / "c.mod", test_support::make_module({}));
  put(dir / "d.mod", test_support::make_module({}));
  put(elsewhere / "target", {'t'});
  ASSERT_EQ(mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
  fs::create_symlink(elsewhere / "target", dir / "a.PDB");
  fs::create_symlink(elsewhere / "dangling", dir / "b.PDB");
  fs::create_symlink(elsewhere / "pipe", dir / "c.PDB");  // written through, it would wait for a reader
  fs::create_symlink("/dev/null", dir / "d.PDB");
  EXPECT_EQ(run(mod2pdb(), dir).status, 1);
  EXPECT_EQ(slurp(elsewhere / "target"), (bytes{'t'}));
  EXPECT_FALSE(fs::exists(elsewhere / "dangling"));
  EXPECT_TRUE(fs::is_fifo(elsewhere / "pipe"));
  for (const char* name : {"a.PDB", "b.PDB", "c.PDB", "d.PDB"}) EXPECT_TRUE(fs::is_symlink(dir / name)) << name;

  // pdb2mod alike: the modules the databases name are links.
  const fs::path back = folder("links-back");
  const std::vector<bytes> records = test_support::module_records(test_support::make_module({}));
  put(back / "a.pdb", test_support::make_database("a.mod", records));
  put(back / "c.pdb", test_support::make_database("c.mod", records));
  put(back / "d.pdb", test_support::make_database("d.mod", records));
  fs::create_symlink(elsewhere / "target", back / "a.mod");
  fs::create_symlink(elsewhere / "pipe", back / "c.mod");
  fs::create_symlink("/dev/null", back / "d.mod");
  EXPECT_EQ(run(pdb2mod(), back).status, 1);
  EXPECT_EQ(slurp(elsewhere / "target"), (bytes{'t'}));
  EXPECT_TRUE(fs::is_fifo(elsewhere / "pipe"));
  for (const char* name : {"a.mod", "c.mod", "d.mod"}) EXPECT_TRUE(fs::is_symlink(back / name)) << name;
}

TEST_F(tools, special_files_that_match_do_not_hold_the_walk) {
  if (foreign()) GTEST_SKIP() << "POSIX special files";
  const fs::path dir = folder("fifo");
  ASSERT_EQ(mkfifo((dir / "pipe.mod").c_str(), 0600), 0);
  put(dir / "a.mod", test_support::make_module({}));
  const outcome o = run(mod2pdb(), dir);
  EXPECT_EQ(o.status, 1);
  expect_messages(o, "pipe.mod: Error: File not found\n");
  EXPECT_TRUE(fs::exists(dir / "a.PDB"));
  EXPECT_FALSE(fs::exists(dir / "pipe.PDB"));
}

TEST_F(tools, long_names_are_handled_whole) {
  const fs::path dir = folder("long");
  const bytes module = test_support::make_module({});
  std::vector<std::size_t> lengths = {127, 128};
  if (!foreign()) lengths.push_back(250);  // beyond a Windows path
  for (std::size_t length : lengths) put(dir / (std::string(length - 4, static_cast<char>('a' + length % 26)) + ".mod"), module);
  EXPECT_EQ(run(mod2pdb(), dir).status, 1);
  for (std::size_t length : lengths) {
    const std::string stem(length - 4, static_cast<char>('a' + length % 26));
    const bytes db = slurp(dir / (stem + ".PDB"));
    ASSERT_GE(db.size(), 32u) << length;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(db.data())), stem.substr(0, 31));
  }
}

TEST_F(tools, bad_input_writes_nothing_and_nowhere_else) {
  const fs::path dir = folder("bad"), outside = root;
  std::mt19937 random(7);
  auto noise = [&](std::size_t n) {
    bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  };
  put(dir / "zero.mod", {});
  put(dir / "short.mod", noise(1083));
  put(dir / "noise.mod", noise(1500));  // announces patterns it lacks (order bytes are random)
  put(dir / "zero.pdb", {});
  put(dir / "short.pdb", noise(349));
  put(dir / "noise.pdb", noise(5000));
  // Databases that name files outside the working directory.
  test_support::module_plan plan;
  const bytes module = test_support::make_module(plan);
  std::vector<bytes> records{{'E', 'N', 'D', '.'}, bytes(module.begin(), module.begin() + 1084), bytes(module.begin() + 1084, module.end())};
  records.resize(34, bytes{0, 0});
  put(dir / "up.pdb", test_support::make_database("../escaped.mod", records, 2));
  put(dir / "abs.pdb", test_support::make_database((root / "abs.mod").string(), records, 2));
  put(dir / "back.pdb", test_support::make_database("..\\escaped2.mod", records, 2));
  const auto before = contents(dir);

  const outcome made = run(mod2pdb(), dir);
  EXPECT_EQ(made.status, 1);
  if (!foreign()) {
    EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 3);
    EXPECT_NE(made.err.find("short.mod: Error: Not a module\n"), std::string::npos);
  }
  const outcome back = run(pdb2mod(), dir);
  EXPECT_EQ(back.status, 1);
  if (!foreign()) {
    EXPECT_EQ(std::count(back.err.begin(), back.err.end(), '\n'), 3);
    EXPECT_NE(back.err.find("noise.pdb: Error: Not a song database\n"), std::string::npos);
  }
  EXPECT_EQ(contents(dir), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << "only the scratch folder";
}

}  // namespace
