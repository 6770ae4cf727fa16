// modhost convert as a program: the same bytes as mod2pdb and pdb2mod, its
// own names (the whole module name, long names that keep their extension,
// a database's stored name), and the collisions it refuses before writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace testing_support;
using test_support::bytes;

// The same seed must give the same bytes on every call, because the tests compare converted files
// with a fresh module(seed) instead of keeping the original. Different seeds let a test tell which
// module ended up in which file.
bytes module(uint32_t seed = 1) {
  test_support::module_plan plan;
  plan.lengths[0] = 40;
  plan.lengths[3] = 7;
  plan.seed = seed;
  return test_support::make_module(plan);
}

// Reads the stored name from the first 32 bytes of a database. strnlen stops at the first NUL or
// at 32, so a field filled to the end without a terminator is still read correctly. The argument
// must hold 32 bytes or a NUL before its end.
std::string name_field(const bytes& database) {
  return std::string(reinterpret_cast<const char*>(database.data()), strnlen(reinterpret_cast<const char*>(database.data()), 32));
}

// Runs both directions against the separate converters and compares files byte for byte. Databases
// made by mod2pdb are the input for pdb2mod, while modhost converts its own databases back. It is
// skipped where the converters or the shared modules are not available.
TEST(ModhostConvert, GivesTheConvertersBytesForEverySharedModule) {
  if (std::string(MOD2PDB_BINARY).empty() || std::string(PDB2MOD_BINARY).empty()) GTEST_SKIP() << "no converters";
  const std::string folder = shared_module("");
  if (folder.empty()) GTEST_SKIP() << "no shared modules";
  // Each program gets its own folder in each direction, since both write the same file names and
  // would otherwise meet each other's output.
  temp_folder theirs, ours, back_theirs, back_ours;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // Where the names agree: no "." before the extension, within the name field.
    if (e.path().extension() != ".mod" || name.find('.') != name.rfind('.') || name.size() > 31) continue;
    fs::copy_file(e.path(), theirs.path() / name);
    fs::copy_file(e.path(), ours.path() / name);
    names.push_back(name);
  }
  ASSERT_FALSE(names.empty());
  std::sort(names.begin(), names.end());
  // The converter is given no arguments and works on the folder it is run in, whereas modhost
  // below gets each module by name.
  run_program(MOD2PDB_BINARY, {}, theirs.file(""));
  std::vector<std::string> args = {"convert", "-q"};
  args.insert(args.end(), names.begin(), names.end());
  run_modhost(args, ours.file(""));
  // Both folders started with the same copies, so equal totals mean equally many databases. The
  // loop below then checks them name by name.
  EXPECT_EQ(theirs.names().size(), ours.names().size()) << "a database for the same modules";

  size_t compared = 0;
  for (const std::string& name : names) {
    // Drops the four characters of ".mod": "song.mod" becomes "song.PDB".
    const std::string database = name.substr(0, name.size() - 4) + ".PDB";
    // A module that mod2pdb made no database for must get none from modhost either.
    if (!fs::exists(theirs.path() / database)) {
      EXPECT_FALSE(fs::exists(ours.path() / database)) << name;
      continue;
    }
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(ours.path() / database));
    EXPECT_TRUE(read_file(ours.file(database)) == read_file(theirs.file(database)));
    fs::copy_file(theirs.path() / database, back_theirs.path() / database);
    EXPECT_EQ(run_modhost({"convert", "-q", ours.file(database), "-o", back_ours.file("")}, ours.file("")).status, 0);
    ++compared;
  }
  // Without this floor the test would pass even if the converters had produced nothing, because
  // each name would just be skipped in the loop.
  EXPECT_GE(compared, 5u);
  run_program(PDB2MOD_BINARY, {}, back_theirs.file(""));
  for (const std::string& name : names) {
    if (!fs::exists(back_theirs.path() / name)) continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(back_ours.file(name)) == read_file(back_theirs.file(name)));
  }
}

TEST(ModhostConvert, NamesFollowTheWholeModuleNameAndKeepTheExtension) {
  temp_folder dir;
  const std::string long_name = std::string(36, 'y') + ".mod";  // 40 characters
  write_file(dir.file("tune.v1.mod"), module(1));
  write_file(dir.file("tune.v2.mod"), module(2));
  write_file(dir.file(long_name), module(3));
  run_result r = run_modhost({"convert", "tune.v1.mod", "tune.v2.mod", long_name}, dir.file(""));
  EXPECT_EQ(r.status, 0) << r.err;
  // Without -q the database's name is reported in the error output, even when the conversion
  // succeeds.
  EXPECT_NE(r.err.find("tune.v1.PDB"), std::string::npos);
  EXPECT_EQ(name_field(read_file(dir.file("tune.v1.PDB"))), "tune.v1.mod");
  EXPECT_EQ(name_field(read_file(dir.file("tune.v2.PDB"))), "tune.v2.mod");
  const std::string database = std::string(36, 'y') + ".PDB";
  // The file keeps all 36 letters, but the stored name is cut in its stem: 27 letters plus the 4
  // of ".mod" make 31, which leaves the last of the 32 bytes for the NUL.
  EXPECT_EQ(name_field(read_file(dir.file(database))), std::string(27, 'y') + ".mod");

  // Back again in another folder: the module named in the database, a .mod.
  temp_folder back;
  r = run_modhost({"convert", dir.file(database), dir.file("tune.v1.PDB"), "-o", back.file("") + "/"}, dir.file(""));
  EXPECT_EQ(r.status, 0) << r.err;
  // The module is named after the shortened stored name, not after the 36-letter database file,
  // and its contents come back unchanged.
  EXPECT_EQ(read_file(back.file(std::string(27, 'y') + ".mod")), module(3));
  EXPECT_EQ(read_file(back.file("tune.v1.mod")), module(1));
}

// A name from inside a database names the module only when it is a plain,
// visible name ending in .mod; any other gives the database's own name with
// .mod, so that --force replaces that one and never a file the database
// chose (a hidden file, another kind of file, one in another folder).
TEST(ModhostConvert, ADatabaseNamesItsModuleOnlyWithAVisibleModName) {
  temp_folder dir;
  fs::create_directory(dir.path() / "sub");
  auto records = test_support::module_records(module());
  const bytes mine = {'m', 'i', 'n', 'e'};
  // Apart from the two "../" names, these are files that a stored name in the cases below would
  // hit if it were followed. Their contents are checked after each case.
  const std::vector<std::string> kept = {".bashrc", "notes.txt", ".profile.mod", "sub/x.mod", "x"};
  for (const std::string& name : kept) write_file(dir.file(name), mine);
  // "in.mod" as output means the stored name was refused and the name of in.pdb was used instead.
  // The last two cases show that the extension may be in capitals and that a space is allowed.
  const struct {
    std::string field;
    std::string output;
  } cases[] = {
      {".bashrc", "in.mod"},   {"notes.txt", "in.mod"}, {".profile.mod", "in.mod"}, {"../x", "in.mod"},
      {"../up.mod", "in.mod"}, {"", "in.mod"},          {"sub/x.mod", "in.mod"},    {"a\nb.mod", "in.mod"},
      {"tab\t.mod", "in.mod"}, {"-rf.mod", "in.mod"}, {"x", "in.mod"},         {"Tune.MOD", "Tune.MOD"},   {"my song.mod", "my song.mod"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the newline and tab in some of these names, so the trace stays
    // readable.
    SCOPED_TRACE(testing::PrintToString(c.field));
    write_file(dir.file("in.pdb"), test_support::make_database(c.field, records, 0));
    // The order matters: the plain run needs the output to be absent, and the forced run then
    // replaces the file the first one made.
    for (const bool force : {false, true}) {
      std::vector<std::string> args = {"convert", "in.pdb", "-q"};
      if (force) args.push_back("--force");
      const run_result r = run_modhost(args, dir.file(""));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(dir.file(c.output)), module());
    }
    // Most cases share in.mod, so a leftover would make the next case's run without --force skip
    // its output.
    fs::remove(dir.path() / c.output);
    for (const std::string& name : kept) EXPECT_EQ(read_file(dir.file(name)), mine) << name;
  }
  // The "../up.mod" case would land beside the test folder, where the listing below can't see it.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up.mod"));
  std::vector<std::string> left = dir.names();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".bashrc", ".profile.mod", "in.pdb", "notes.txt", "sub", "x"}));
}

// A file over the converters' 1,000,000 bytes is refused in their words,
// a module and a song database alike; the next song is converted.
TEST(ModhostConvert, AFileOverTheConvertersLimitIsRefused) {
  temp_folder dir;
  bytes big = module();
  big.resize(1000001, 0);  // bytes beyond the module's data
  write_file(dir.file("big.mod"), big);
  bytes database = test_support::make_database("big.mod", test_support::module_records(module()), 0);
  database.resize(1000001, 0);
  write_file(dir.file("big.pdb"), database);
  // Exactly 1,000,000 bytes is still accepted, so the limit is inclusive. It comes last on the
  // command line to show that the two refusals don't end the run.
  bytes edge = module();
  edge.resize(1000000, 0);
  write_file(dir.file("edge.mod"), edge);
  const run_result r = run_modhost({"convert", "big.mod", "big.pdb", "edge.mod", "-q"}, dir.file(""));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "modhost: big.mod: File too large: 1000001 bytes, over the converters' limit of 1,000,000\n"
            "modhost: big.pdb: File too large: 1000001 bytes, over the converters' limit of 1,000,000\n");
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.mod", "big.pdb", "edge.PDB", "edge.mod"}));
}

// Each case starts in a fresh folder and lists its paths before and after the run. The refusal has
// to cover the whole command: status 2, not the 1 given when single songs fail.
TEST(ModhostConvert, CollisionsAreRefusedBeforeAnythingIsWritten) {
  // Outputs can clash with each other, as when a.mod and a.MOD both lead to a.PDB, or with an
  // input. In the last case a.mod holds a database whose stored name is also a.mod, so its output
  // would be its own input.
  const struct {
    const char* what;
    std::vector<std::string> files;  // made beforehand: modules, or NAME=FIELD for a database
    std::vector<std::string> args;
  } cases[] = {
      {"two modules, one database", {"a.mod", "a.MOD"}, {"a.mod", "a.MOD"}},
      {"one name from two folders", {"a.mod", "sub/a.mod"}, {"a.mod", "sub/a.mod", "-o", "out/"}},
      {"into a folder that exists", {"a.mod", "sub/a.mod", "out/keep"}, {"a.mod", "sub/a.mod", "-o", "out/"}},
      {"one file for two songs", {"a.mod", "b.mod"}, {"a.mod", "b.mod", "-o", "x.PDB"}},
      {"two databases naming one module", {"a.pdb=x.mod", "b.pdb=x.mod"}, {"a.pdb", "b.pdb"}},
      {"a database onto its module", {"x.mod", "x.pdb=x.mod"}, {"x.pdb", "x.mod"}},
      {"a database onto the input", {"a.mod=a.mod"}, {"a.mod"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder dir;
    for (const std::string& f : c.files) {
      const auto eq = f.find('=');
      // Without a "=", eq is npos and substr returns the whole entry.
      const std::string file = f.substr(0, eq);
      fs::create_directories((dir.path() / file).parent_path());
      if (eq == std::string::npos) {
        write_file(dir.file(file), module());
      } else {
        write_file(dir.file(file), test_support::make_database(f.substr(eq + 1), test_support::module_records(module()), 0));
      }
    }
    std::vector<std::string> before;
    // The listing is recursive and includes folders, so creating an empty out/ would also count as
    // writing something.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) before.push_back(e.path().string());
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_modhost(args, dir.file(""));
    EXPECT_EQ(r.status, 2) << r.err;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("modhost: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) after.push_back(e.path().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "nothing written";
  }
}

// An existing output costs only its own song: next.mod is still converted, though the status
// becomes 1. With --force the same song replaces the file.
TEST(ModhostConvert, AnExistingOutputIsKeptUnlessForced) {
  temp_folder dir;
  write_file(dir.file("song.mod"), module());
  write_file(dir.file("song.PDB"), {'k', 'e', 'e', 'p'});
  write_file(dir.file("next.mod"), module(2));
  run_result r = run_modhost({"convert", "song.mod", "next.mod"}, dir.file(""));
  EXPECT_EQ(r.status, 1) << "a song not converted";
  EXPECT_NE(r.err.find("song.PDB exists, skipped"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("song.PDB")), (bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::exists(dir.path() / "next.PDB"));

  r = run_modhost({"convert", "song.mod", "--force", "-q"}, dir.file(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(name_field(read_file(dir.file("song.PDB"))), "song.mod");
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"next.PDB", "next.mod", "song.PDB", "song.mod"})) << "no temporary left";
}

TEST(ModhostConvert, ASongThatIsNeitherFailsAloneAndAnUnknownSignatureWantsForce) {
  temp_folder dir;
  // Parentheses make this 1000 bytes of value 1.
  write_file(dir.file("short.mod"), bytes(1000, 1));
  test_support::module_plan plan;
  // Only the signature differs from a usual plan, so the refusal, and its lifting by --force, can
  // be put down to that alone.
  plan.signature = "XY!Z";
  write_file(dir.file("odd.mod"), test_support::make_module(plan));
  write_file(dir.file("good.mod"), module());
  run_result r = run_modhost({"convert", "short.mod", "odd.mod", "good.mod"}, dir.file(""));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("modhost: short.mod: not a module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("modhost: odd.mod: not a module: unknown signature \"XY!Z\""), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "good.PDB"));
  EXPECT_FALSE(fs::exists(dir.path() / "odd.PDB"));
  r = run_modhost({"convert", "odd.mod", "--force"}, dir.file(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "odd.PDB"));
  // Output to "-" is refused with status 2, as a fault in the command and not in the song.
  EXPECT_EQ(run_modhost({"convert", "good.mod", "-o", "-"}, dir.file("")).status, 2);
}

}  // namespace

namespace {

// Under a file size limit of 4096 bytes the large database fails mid-write:
// nothing of it is left, not even its temporary, and the small one is written.
TEST(ModhostConvert, AnOutputThatCannotBeWrittenWholeLeavesNothing) {
  temp_folder dir;
  test_support::module_plan large;
  large.lengths.fill(400);
  write_file(dir.file("big.mod"), test_support::make_module(large));
  write_file(dir.file("small.mod"), module());
  // ulimit counts in blocks of 512 bytes, so 8 gives 4096, and the limit carries over through
  // exec. Going past it raises SIGXFSZ, which ends a process by default; the expected status 1 and
  // message need the write to fail with an error instead.
  const run_result r = run_program(
      "/bin/sh", {"-c", std::string("ulimit -f 8 && exec '") + MODHOST_BINARY + "' convert big.mod small.mod"},
      dir.file(""));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("modhost: big.PDB: cannot write: File too large"), std::string::npos) << r.err;
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.mod", "small.PDB", "small.mod"}));
}

}  // namespace

namespace {

// Each piece slowed by the test switch: a signal mid-write leaves only the
// input, and a file that takes the output's name meanwhile is kept.
TEST(ModhostConvert, ASignalOrARivalFileMidWriteLeavesNoDatabase) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    temp_folder dir;
    write_file(dir.file("song.mod"), module());
    run_options how;
    // With 20 ms for each piece, the 400 ms before the signal cover about 20 pieces. The write
    // must last longer than that, or the signal would come after the database is finished.
    how.env["MODHOST_TEST_WRITE_DELAY_MS"] = "20";
    how.terminate_after_ms = 400;
    how.terminate_signal = sig;
    const run_result r = run_modhost({"convert", "song.mod"}, dir.file(""), how);
    // The process must end by the signal itself, even though its partial output has to be gone.
    EXPECT_TRUE(r.signalled) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.mod"});
  }
  temp_folder dir;
  write_file(dir.file("song.mod"), module());
  // song.PDB doesn't exist when modhost starts, so a check made only at the start would miss it.
  // The rival's file must survive when the finished database is due to take its name.
  std::thread rival([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    write_file(dir.file("song.PDB"), {'k', 'e', 'e', 'p'});
  });
  run_options slow;
  slow.env["MODHOST_TEST_WRITE_DELAY_MS"] = "20";
  const run_result r = run_modhost({"convert", "song.mod"}, dir.file(""), slow);
  // Joined before the folder is inspected, so that the rival's write is complete; destroying a
  // thread that is still joinable would end the test program.
  rival.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("song.PDB exists, skipped"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("song.PDB")), (bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(dir.names().size(), 2u) << "no temporary left";
}

}  // namespace
