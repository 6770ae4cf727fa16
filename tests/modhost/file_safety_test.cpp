// modhost and the files around it: no output may replace an input or another
// output, a link at an output's name is never written through, a device is
// written in place, a dry run makes nothing, a song that is not a regular
// file is refused at once, and a player without a sound card says one line.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace {

using namespace testing_support;

std::vector<uint8_t> one_pattern_song() {
  module_builder m(4, 1);
  m.orders({0});
  m.sample(1, square("square", 2000, 64, 0, 2000));
  for (int row = 0; row < 64; row += 4) m.cell(0, row, 0, 1, 428, 0, 0);
  return m.bytes();
}

// A 16-bit mono WAV of a few values, for capture.
std::vector<uint8_t> tiny_wav() {
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                            'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4};
  return w;
}

bool one_line_naming(const std::string& err, const std::vector<std::string>& names) {
  if (err.empty() || err.back() != '\n' || std::count(err.begin(), err.end(), '\n') != 1) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& n) { return err.find(n) != std::string::npos; });
}

TEST(ModhostFiles, NoOutputReplacesAnInputOrAnotherOutput) {
  temp_folder dir;
  const std::vector<uint8_t> song = one_pattern_song();
  // Songs and a recording under names that an output could take.
  write_file(dir.file("e.mod"), song);
  write_file(dir.file("b.raw"), song);
  write_file(dir.file("q.wav"), song);
  write_file(dir.file("v.wav"), tiny_wav());
  std::filesystem::create_symlink("e.mod", dir.file("link.wav"));
  std::filesystem::create_directory(dir.file("sub"));
  // Where a stem and a folder output would go: links to the song.
  std::filesystem::create_symlink("e.mod", dir.file("e2.ch2.wav"));
  std::filesystem::create_symlink("../e.mod", dir.file("sub/e.wav"));

  struct row {
    std::vector<std::string> args;
    std::vector<std::string> named;  // both files appear in the message
  } rows[] = {
      {{"render", "b.raw", "-o", "./b.raw"}, {"./b.raw", "b.raw"}},
      {{"render", "b.raw", "-o", "sub/../b.raw"}, {"sub/../b.raw", "b.raw"}},
      {{"render", "e.mod", "-o", "e.wav", "--copy8", "e.mod"}, {"--copy8 e.mod", "e.mod"}},
      {{"render", "e.mod", "-o", "link.wav"}, {"link.wav", "e.mod"}},  // a link to the song
      {{"render", "link.wav", "-o", "x.wav", "--copy8", "e.mod"}, {"e.mod", "link.wav"}},
      {{"render", "e.mod", "-o", "x.wav", "--copy8", "./x.wav"}, {"./x.wav", "x.wav"}},
      {{"render", "e.mod", "-o", "e2.wav", "--stems"}, {"e2.ch2.wav", "e.mod"}},
      {{"render", "e.mod", "-o", "sub/"}, {"sub/e.wav", "e.mod"}},
      {{"preview", "q.wav", "--sample", "1", "-o", "q.wav"}, {"q.wav"}},
      {{"capture", "v.wav", "-o", "v.wav"}, {"v.wav"}},
      {{"capture", "v.wav", "-o", "sub/../v.wav"}, {"sub/../v.wav", "v.wav"}},
  };
  for (const auto& r : rows) {
    std::vector<std::string> before = dir.names();
    std::sort(before.begin(), before.end());
    run_result got = run_modhost(r.args, dir.path());
    std::string line = r.args[0] + " " + r.args[1] + " " + r.args[3];
    EXPECT_EQ(got.status, 2) << line << ": " << got.err;
    EXPECT_TRUE(one_line_naming(got.err, r.named)) << line << ": " << got.err;
    std::vector<std::string> after = dir.names();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << line << " wrote a file";
    EXPECT_EQ(read_file(dir.file("e.mod")), song) << line;
    EXPECT_EQ(read_file(dir.file("b.raw")), song) << line;
    EXPECT_EQ(read_file(dir.file("q.wav")), song) << line;
    EXPECT_EQ(read_file(dir.file("v.wav")), tiny_wav()) << line;
  }
  // Outputs beside their inputs, under names of their own, are written.
  run_result ok = run_modhost({"render", "link.wav", "-o", "e.raw", "--copy8", "e8.raw", "--seconds", "0.1"},
                              dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// Every writer of modhost, each with the name its output takes. A link
// planted at that name (to a file elsewhere, to a FIFO, to a device) is an
// existing name: kept, with one line and exit status 1, without --force;
// replaced by the output itself with --force. Neither run writes through it
// or waits on the FIFO.
TEST(ModhostFiles, ALinkAtAnOutputNameIsKeptOrReplacedNeverWrittenThrough) {
  temp_folder dir, elsewhere;
  write_file(dir.file("s.mod"), one_pattern_song());
  write_file(dir.file("v.wav"), tiny_wav());
  ASSERT_EQ(run_modhost({"convert", "s.mod", "-o", "db/", "-q"}, dir.path()).status, 0);
  const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
  write_file(elsewhere.file("target"), keep);
  ASSERT_EQ(mkfifo(elsewhere.file("pipe").c_str(), 0600), 0);

  struct writer {
    std::vector<std::string> args;
    std::string output;  // the name the link is planted at
  } writers[] = {
      {{"render", "s.mod", "--seconds", "0.1", "-o", "out.wav"}, "out.wav"},
      {{"render", "s.mod", "--seconds", "0.1", "-o", "r.wav", "--copy8", "c8.raw"}, "c8.raw"},
      {{"preview", "s.mod", "--sample", "1", "--seconds", "0.1", "-o", "p.wav"}, "p.wav"},
      {{"capture", "v.wav", "-o", "c.raw"}, "c.raw"},
      {{"fix", "s.mod", "-o", "f.mod"}, "f.mod"},
      {{"convert", "s.mod", "-o", "x.PDB"}, "x.PDB"},
      {{"convert", "db/s.PDB", "-o", "m.mod"}, "m.mod"},
  };
  const std::string targets[] = {elsewhere.file("target"), elsewhere.file("pipe"), "/dev/null"};
  for (const writer& w : writers) {
    for (const std::string& target : targets) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(w.args[0] + " " + w.output + " -> " + target + (force ? " --force" : ""));
        for (const std::string& name : dir.names()) {
          if (name != "s.mod" && name != "v.wav" && name != "db") fs::remove(dir.file(name));
        }
        const std::string link = dir.file(w.output);
        fs::create_symlink(target, link);
        std::vector<std::string> args = w.args;
        if (force) args.push_back("--force");
        run_options how;
        how.terminate_after_ms = 10000;  // a run waiting on the FIFO is ended, and fails below
        const run_result r = run_modhost(args, dir.path(), how);
        EXPECT_FALSE(r.signalled) << "it waited on the link's FIFO";
        if (force) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << "the link is replaced by the output";
        } else {
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_TRUE(one_line_naming(r.err, {w.output + " exists, skipped"})) << r.err;
          EXPECT_TRUE(fs::is_symlink(link));
        }
        EXPECT_EQ(read_file(elsewhere.file("target")), keep);
        EXPECT_TRUE(fs::is_fifo(elsewhere.file("pipe")));
      }
    }
  }
  EXPECT_EQ(elsewhere.names().size(), 2u);
}

// A device named as the output is written in place by every writer, the
// same for all: no "exists, skipped", no temporary beside it.
TEST(ModhostFiles, ADeviceNamedAsTheOutputIsWrittenInPlaceByEveryWriter) {
  temp_folder dir;
  write_file(dir.file("s.mod"), one_pattern_song());
  write_file(dir.file("v.wav"), tiny_wav());
  const std::vector<std::vector<std::string>> commands = {
      {"render", "s.mod", "--seconds", "0.1", "-o", "/dev/null"},
      {"render", "s.mod", "--seconds", "0.1", "-o", "r.wav", "--copy8", "/dev/null"},
      {"preview", "s.mod", "--sample", "1", "--seconds", "0.1", "-o", "/dev/null"},
      {"capture", "v.wav", "-o", "/dev/null"},
      {"fix", "s.mod", "-o", "/dev/null"},
      {"convert", "s.mod", "-o", "/dev/null", "-q"},
  };
  for (const auto& args : commands) {
    const run_result r = run_modhost(args, dir.path());
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("skipped"), std::string::npos) << args[0] << ": " << r.err;
  }
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"r.wav", "s.mod", "v.wav"}));
}

// A pipe or a device is written in place only under a name given for it.
// Under a name modhost makes itself (beside the song, in -o DIR/, a stem,
// a database's own name) it is a name no one asked to write to: the song
// fails with one line and the pipe is left alone, with or without --force,
// where writing to it would wait for ever for a reader.
TEST(ModhostFiles, APipeUnderANameModhostMadeIsNotWrittenTo) {
  temp_folder dir;
  write_file(dir.file("s.mod"), one_pattern_song());
  fs::create_directory(dir.file("out"));
  struct writer {
    std::vector<std::string> args;
    std::string output;  // where the pipe sits
  } writers[] = {
      {{"render", "s.mod", "--seconds", "0.1"}, "s.wav"},
      {{"render", "s.mod", "--seconds", "0.1", "-o", "out/"}, "out/s.wav"},
      {{"render", "s.mod", "--seconds", "0.1", "-o", "st.wav", "--stems"}, "st.ch2.wav"},
      {{"preview", "s.mod", "--sample", "1", "--seconds", "0.1"}, "s-s1.wav"},
      {{"fix", "s.mod"}, "s.fixed.mod"},
      {{"convert", "s.mod"}, "s.PDB"},
  };
  for (const writer& w : writers) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(w.args[0] + " " + w.output + (force ? " --force" : ""));
      for (const std::string& name : dir.names()) {
        if (name != "s.mod" && name != "out") fs::remove(dir.file(name));
      }
      fs::remove(dir.file("out/s.wav"));
      ASSERT_EQ(mkfifo(dir.file(w.output).c_str(), 0600), 0);
      std::vector<std::string> args = w.args;
      if (force) args.push_back("--force");
      run_options how;
      how.terminate_after_ms = 10000;  // a run waiting on the pipe is ended, and fails below
      const run_result r = run_modhost(args, dir.path(), how);
      EXPECT_FALSE(r.signalled) << "it waited on the pipe";
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(w.output + ": is a device or a pipe"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_fifo(dir.file(w.output)));
    }
  }
}

// /dev/shm is a folder anyone may write in: a link planted there is a link
// like any other, kept without --force and replaced with it, never followed
// to the pipe or the device it names, as the system's own links are.
TEST(ModhostFiles, ALinkInAFolderAnyoneWritesUnderDevIsNotFollowed) {
  struct stat shm {};
  if (stat("/dev/shm", &shm) != 0 || (shm.st_mode & S_IWOTH) == 0 || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no /dev/shm writable by all here";
  temp_folder dir;
  write_file(dir.file("s.mod"), one_pattern_song());
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const std::string link = "/dev/shm/modhost-test-" + std::to_string(getpid()) + ".wav";
  for (const std::string& target : {dir.file("pipe"), std::string("/dev/null")}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(target + (force ? " --force" : ""));
      fs::remove(link);
      fs::create_symlink(target, link);
      std::vector<std::string> args = {"render", "s.mod", "--seconds", "0.1", "-o", link};
      if (force) args.push_back("--force");
      run_options how;
      how.terminate_after_ms = 10000;
      const run_result r = run_modhost(args, dir.path(), how);
      EXPECT_FALSE(r.signalled) << "it waited on the link's pipe";
      if (force) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << "the link is replaced by the output";
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(one_line_naming(r.err, {link + " exists, skipped"})) << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
      }
    }
  }
  fs::remove(link);
  EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
}

// /dev/stdout is the system's link to standard output; with standard output
// a file it leads to that file. Named as the output it is neither written
// through nor, with --force, replaced by a file, which would take it from
// every program of the machine: the song fails with one line. Tried on a
// /dev of its own, in a mount namespace (root only).
TEST(ModhostFiles, TheSystemsLinkToAFileIsNeitherWrittenThroughNorReplaced) {
  temp_folder dir;
  write_file(dir.file("s.mod"), one_pattern_song());
  const std::string script =
      "mount -t tmpfs -o mode=755 tmpfs /dev || exit 77\n"
      "ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/1 /dev/stdout || exit 1\n"
      "for run in fix convert; do for force in '' --force; do\n"
      "  \"$0\" $run s.mod -o /dev/stdout $force > out.$run 2> err; echo \"$run$force $? $(cat err)\"\n"
      "done; done\n"
      "if test -L /dev/stdout; then echo kept; else echo replaced; fi\n";
  if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare here";
  const run_result r =
      run_program("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script, MODHOST_BINARY}, dir.path());
  if (r.status == 77 || (r.status != 0 && r.out.empty())) GTEST_SKIP() << "no mount namespace here (" << r.status << "): " << r.err;
  const std::string refused = " 1 modhost: /dev/stdout: is the system's link to a file";
  for (const std::string run : {"fix", "fix--force", "convert", "convert--force"})
    EXPECT_NE(r.out.find(run + refused), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kept\n"), std::string::npos) << r.out;
}

// fix --dry-run reports what it would write and makes nothing: no folder for
// -o DIR/, and in a folder it may not write in (read-only media) it reports
// as anywhere else. Read-only: a read-only tmpfs for root, which writes in
// any folder of a writable disk; a folder without write permission for
// anyone else.
TEST(ModhostFiles, AFixDryRunMakesNothingAndReadsReadOnlyFolders) {
  temp_folder dir;
  write_file(dir.file("s.mod"), one_pattern_song());
  run_result r = run_modhost({"fix", "s.mod", "--dry-run", "-o", "new/deeper/"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("s.mod -> new/deeper/s.fixed.mod (not written: --dry-run)"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("new")));

  const std::string media = dir.file("media");
  fs::create_directory(media);
  const bool mounted = geteuid() == 0 && mount("tmpfs", media.c_str(), "tmpfs", 0, "size=1m") == 0;
  struct unmount {
    std::string at;
    bool on;
    ~unmount() {
      if (on) umount2(at.c_str(), MNT_DETACH);
    }
  } later{media, mounted};
  write_file(media + "/s.mod", one_pattern_song());
  const bool read_only = mounted ? mount(nullptr, media.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                                 : chmod(media.c_str(), 0555) == 0 && access(media.c_str(), W_OK) != 0;
  if (!read_only) GTEST_SKIP() << "no read-only folder can be made here: the dry run on read-only media is not tested";
  r = run_modhost({"fix", "s.mod", "--dry-run"}, media);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("s.mod -> s.fixed.mod (not written: --dry-run)"), std::string::npos) << r.out;
  r = run_modhost({"fix", "s.mod"}, media);
  EXPECT_EQ(r.status, 1) << "a real run cannot write there";
  if (!mounted) chmod(media.c_str(), 0755);
}

TEST(ModhostFiles, ASongThatIsNotARegularFileIsRefusedAtOnce) {
  temp_folder dir;
  // FIFOs with no writer: opening one the ordinary way waits for ever.
  ASSERT_EQ(mkfifo(dir.file("f.mod").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("f.wav").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("d.mod"));
  const std::vector<std::vector<std::string>> commands = {
      {"info", "f.mod"},
      {"render", "f.mod", "-o", "x.wav"},
      {"preview", "f.mod", "--sample", "1", "-o", "x.wav"},
      {"play", "f.mod"},
      {"capture", "f.wav", "-o", "c.raw"},
      {"info", "d.mod"},
  };
  for (const auto& args : commands) {
    run_options how;
    how.terminate_after_ms = 10000;  // a hang is ended, and fails below
    how.env = {{"SDL_AUDIODRIVER", "dummy"}};
    run_result r = run_modhost(args, dir.path(), how);
    EXPECT_FALSE(r.signalled) << args[0] << " " << args[1] << " hung";
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_EQ(r.err, "modhost: " + args[1] + ": not a regular file\n") << args[0];
  }
  EXPECT_EQ(dir.names().size(), 3u);
}

TEST(ModhostFiles, PlayWithoutASoundCardSaysOneLine) {
  temp_folder dir;
  write_file(dir.file("s.mod"), one_pattern_song());
  // ALSA with an empty configuration has no device at all, on any machine.
  write_file(dir.file("empty.conf"), {});
  run_result r = run_modhost({"play", "s.mod"}, dir.path(),
                             {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", dir.file("empty.conf")}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(one_line_naming(r.err, {"modhost: sound card"})) << r.err;
}

}  // namespace
