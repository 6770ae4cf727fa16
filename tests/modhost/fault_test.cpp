// modhost under faults, run as a program: a full disk, a file size limit,
// signals while it writes, a second run racing it into one folder, a report
// that cannot be written. No output is ever left cut short under its own
// name or replaces a file it was not told to replace, and every failure is
// one line and a non-zero exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace testing_support;

std::vector<uint8_t> tone_song(uint32_t period = 428) {
  module_builder m(4, 1);
  m.orders({0});
  m.sample(1, square("square", 2000, 64, 0, 2000));
  for (int row = 0; row < 64; row += 4) m.cell(0, row, 0, 1, period, 0, 0);
  return m.bytes();
}

bool one_line_with(const std::string& err, const std::string& part) {
  return std::count(err.begin(), err.end(), '\n') == 1 && err.back() == '\n' &&
         err.find(part) != std::string::npos;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The names in a folder other than those given, temporaries included.
std::vector<std::string> others(const temp_folder& dir, std::vector<std::string> known) {
  std::vector<std::string> left;
  for (const auto& n : names_in(dir.path().string())) {
    if (std::find(known.begin(), known.end(), n) == known.end()) left.push_back(n);
  }
  return left;
}

// A small tmpfs mounted over a folder of its own, for the full disk; tests
// skip with a word where this process may not mount one.
class small_disk {
 public:
  small_disk() {
    ok_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~small_disk() {
    if (ok_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return ok_; }
  const temp_folder& folder() const { return dir_; }

  void clear() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(e.path());
  }

  // Fills the disk so that `pages` pages of 4096 bytes stay free.
  void leave_free(uint32_t pages) {
    const std::string filler = dir_.file("filler");
    unlink(filler.c_str());
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(4096, 1);
    off_t size = 0;
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
    ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, size - off_t{4096} * pages)), 0);
    close(fd);
  }

 private:
  temp_folder dir_;
  bool ok_ = false;
};

// Every output format on a disk with room for none, some or all of it: the
// run either writes the whole file, which reads back as the render does on
// a roomy disk, or fails with one line and leaves nothing; with --force the
// good file of that name stays as it was until a whole render replaces it.
// The free room passes through the size of each file, so that some runs
// fill the disk while the encoder finishes.
TEST(ModhostFaults, AFullDiskLeavesNoFileCutShortAndReplacesNothing) {
  small_disk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (not root?): the full disk is not tested";
  temp_folder roomy;
  write_file(roomy.file("s.mod"), tone_song());
  const std::vector<uint8_t> good = {'g', 'o', 'o', 'd'};
  for (const std::string name : {"x.wav", "x.flac", "x.raw"}) {
    const std::vector<std::string> render = {"render", roomy.file("s.mod"), "--seconds", "1", "--rate", "8000", "-q"};
    std::vector<std::string> reference_args = render;
    reference_args.insert(reference_args.end(), {"-o", roomy.file(name)});
    ASSERT_EQ(run_modhost(reference_args, roomy.path()).status, 0);
    const std::vector<int16_t> reference = name == "x.raw" ? raw_pcm(read_file(roomy.file(name)))
                                                           : read_pcm(roomy.file(name));
    const auto pages = static_cast<uint32_t>(std::filesystem::file_size(roomy.file(name)) / 4096 + 2);
    int failed = 0, written = 0;
    for (uint32_t free_pages = 0; free_pages <= pages; ++free_pages) {
      for (bool force : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << " with " << free_pages << " pages free" << (force ? ", --force" : ""));
        const std::string out = disk.folder().file(name);
        disk.clear();
        if (force) write_file(out, good);
        disk.leave_free(free_pages);
        std::vector<std::string> args = render;
        args.insert(args.end(), {"-o", out});
        if (force) args.push_back("--force");
        const run_result r = run_modhost(args, disk.folder().path());
        EXPECT_EQ(others(disk.folder(), {"filler", name}), std::vector<std::string>{});
        if (r.status == 0) {
          ++written;
          EXPECT_EQ(name == "x.raw" ? raw_pcm(read_file(out)) : read_pcm(out), reference);
        } else {
          ++failed;
          EXPECT_EQ(r.status, 1);
          EXPECT_TRUE(one_line_with(r.err, out + ": cannot write")) << r.err;
          if (force) {
            EXPECT_EQ(read_file(out), good);
          } else {
            EXPECT_FALSE(std::filesystem::exists(out));
          }
        }
      }
    }
    EXPECT_GT(failed, 0) << name;
    EXPECT_GT(written, 0) << name;
  }
  // The 8-bit outputs alike: the render copy and a capture, over a good file.
  write_file(roomy.file("v.wav"), {'R', 'I', 'F', 'F', 0xe4, 0xd4, 1, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                                   'd', 'a', 't', 'a', 0xc0, 0xd4, 1, 0});
  std::filesystem::resize_file(roomy.file("v.wav"), 44 + 120000);
  const std::string eight = disk.folder().file("c.raw");
  const std::vector<std::vector<std::string>> eight_bit = {
      {"render", roomy.file("s.mod"), "-o", roomy.file("s.wav"), "--seconds", "2", "--copy8", eight, "--force", "-q"},
      {"capture", roomy.file("v.wav"), "-o", eight, "--force"}};
  for (const auto& args : eight_bit) {
    SCOPED_TRACE(args[0]);
    disk.clear();
    write_file(eight, good);
    disk.leave_free(2);
    const run_result r = run_modhost(args, disk.folder().path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line_with(r.err, eight + ": cannot write")) << r.err;
    EXPECT_EQ(read_file(eight), good);
    EXPECT_EQ(others(disk.folder(), {"filler", "c.raw"}), std::vector<std::string>{});
  }
}

// A file size limit fails the write of each song it stops, and the batch
// goes on to the next: no signal ends the run.
TEST(ModhostFaults, AFileSizeLimitFailsThatSongAndTheBatchGoesOn) {
  temp_folder dir;
  write_file(dir.file("a.mod"), tone_song(428));
  write_file(dir.file("b.mod"), tone_song(214));
  for (const std::string ending : {"wav", "flac", "raw"}) {
    SCOPED_TRACE(ending);
    run_options how;
    how.file_size_limit = 8192;
    const run_result r = run_modhost({"render", "a.mod", "b.mod", "-o", "out/", "--seconds", "2", "--rate", "8000",
                                      "-q", "--force"},
                                     dir.path(), how);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("out/a.wav: cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("out/b.wav: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::is_empty(dir.file("out")), true);
    // Under the limit, the same batch writes both.
    const run_result small = run_modhost({"render", "a.mod", "b.mod", "-o", "out/", "--seconds", "0.1", "--rate",
                                          "8000", "-q", "--force"},
                                         dir.path(), how);
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/a.wav")) && std::filesystem::exists(dir.file("out/b.wav")));
    std::filesystem::remove_all(dir.file("out"));
  }
}

// Signals at many moments of a render whose writes are slowed, in each way
// of putting the file in place: at no moment is a file left under the
// output's name other than the whole render, nor a temporary beside it.
TEST(ModhostFaults, ASignalAtAnyMomentLeavesTheWholeFileOrNothing) {
  temp_folder dir;
  write_file(dir.file("s.mod"), tone_song());
  const std::vector<std::string> args = {"render", "s.mod", "-o", "x.wav", "--seconds", "0.5", "--rate", "8000", "-q"};
  ASSERT_EQ(run_modhost(args, dir.path()).status, 0);
  const std::vector<uint8_t> whole = read_file(dir.file("x.wav"));
  unlink(dir.file("x.wav").c_str());
  int ended_midway = 0;
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const std::string placing : {"", "link", "create"}) {
    for (int ms = 20, i = 0; ms <= 420; ms += 50, ++i) {
      {
        const int sig = signals[i % 3];
        SCOPED_TRACE(testing::Message() << "placing '" << placing << "', signal " << sig << " after " << ms << " ms");
        run_options how;
        how.env = {{"MODHOST_TEST_WRITE_DELAY_MS", "40"}, {"MODHOST_TEST_PLACING", placing}};
        how.terminate_after_ms = ms;
        how.terminate_signal = sig;
        const run_result r = run_modhost(args, dir.path(), how);
        if (r.signalled) ++ended_midway;
        const std::vector<std::string> left = others(dir, {"s.mod"});
        if (left.empty()) continue;
        EXPECT_EQ(left, std::vector<std::string>{"x.wav"});
        EXPECT_EQ(read_file(dir.file("x.wav")), whole);
        unlink(dir.file("x.wav").c_str());
      }
    }
  }
  EXPECT_GT(ended_midway, 0);
}

// Two runs into one folder, the slow one started first: the name goes to the
// run that finishes first, and the other says "exists, skipped" for it
// instead of replacing it, in each way of putting the file in place.
TEST(ModhostFaults, TwoRunsRacingIntoOneFolderNeverReplaceEachOther) {
  for (const std::string placing : {"", "link", "create"}) {
    SCOPED_TRACE("placing '" + placing + "'");
    temp_folder dir;
    std::filesystem::create_directories(dir.file("slow"));
    std::filesystem::create_directories(dir.file("fast"));
    write_file(dir.file("slow/x.mod"), tone_song(428));
    write_file(dir.file("fast/x.mod"), tone_song(214));
    const std::vector<std::string> common = {"-o", "out/", "--seconds", "0.5", "--rate", "8000", "-q"};
    std::vector<std::string> slow_args = {"render", "slow/x.mod"}, fast_args = {"render", "fast/x.mod"};
    slow_args.insert(slow_args.end(), common.begin(), common.end());
    fast_args.insert(fast_args.end(), common.begin(), common.end());
    run_result slow;
    std::thread slow_run([&] {
      run_options how;
      how.env = {{"MODHOST_TEST_WRITE_DELAY_MS", "200"}, {"MODHOST_TEST_PLACING", placing}};
      slow = run_modhost(slow_args, dir.path(), how);
    });
    usleep(200 * 1000);  // the slow run is writing its temporary by now
    const run_result fast = run_modhost(fast_args, dir.path(), {{"MODHOST_TEST_PLACING", placing}});
    slow_run.join();
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(slow.status, 1) << slow.err;
    EXPECT_EQ(slow.err, "modhost: out/x.wav exists, skipped (--force replaces it)\n");
    EXPECT_EQ(dir.names().size(), 3u);
    EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"x.wav"});
    ASSERT_EQ(run_modhost({"render", "fast/x.mod", "-o", "fast.wav", "--seconds", "0.5", "--rate", "8000", "-q"},
                          dir.path())
                  .status,
              0);
    EXPECT_EQ(read_pcm(dir.file("out/x.wav")), read_pcm(dir.file("fast.wav")));
  }
}

// A report that cannot be written (standard output on a full disk) fails
// the run with one line, whatever the command. A render of 20 s is long
// enough for its samples to go out from a thread of their own.
TEST(ModhostFaults, AReportThatCannotBeWrittenFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here: the failed report is not tested";
  temp_folder dir;
  write_file(dir.file("s.mod"), tone_song());
  const std::vector<std::vector<std::string>> commands = {
      {"--help"}, {"render", "--help"}, {"--version"}, {"info", "s.mod"}, {"info", "s.mod", "--json"},
      {"check", "s.mod"}, {"check", "s.mod", "--json"}, {"render", "s.mod", "-o", "-", "--seconds", "0.1"},
      {"render", "s.mod", "-o", "-", "--seconds", "20"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args.back() : args[0]);
    run_options how;
    how.stdout_path = "/dev/full";
    const run_result r = run_modhost(args, dir.path(), how);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line_with(r.err, "standard output: cannot write")) << r.err;
  }
}

// The smaller faults: an output name as long as a folder allows but for its
// temporary's tail, an output folder that a path passes through before it
// exists, --stems with nothing to write, and a recording far larger than
// the capture buffer.
// A standard output left non-blocking (by a shell or a program sharing the
// pipe) that fills while its reader is slow is waited on: the render to
// standard output and a long report arrive whole, as to a file.
TEST(ModhostFaults, ANonBlockingStandardOutputIsWaitedOn) {
  temp_folder dir;
  write_file(dir.file("s.mod"), tone_song());
  std::vector<std::string> report = {"info"};
  for (int i = 0; i < 100; ++i) report.push_back("s.mod");  // more than a pipe holds
  const std::vector<std::vector<std::string>> commands = {
      {"render", "s.mod", "--seconds", "10", "-o", "-", "-q"}, report};
  // /dev/stdout, a link the system makes, names the pipe as "-" does.
  const std::vector<std::string> named = {"render", "s.mod", "--seconds", "10", "-o", "/dev/stdout", "-q"};
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  for (const auto& asked : {commands[0], commands[1], named}) {
    const std::vector<std::string>& args = asked == named ? commands[0] : asked;
    SCOPED_TRACE(asked.back() == "-q" ? asked[5] : asked[0]);
    run_options to_file;
    to_file.stdout_path = dir.file("expected");
    write_file(to_file.stdout_path, {});
    ASSERT_EQ(run_modhost(args, dir.path(), to_file).status, 0);
    std::vector<uint8_t> got;
    std::thread slow_reader([&] {
      const int fd = open(dir.file("pipe").c_str(), O_RDONLY);
      usleep(300 * 1000);  // the pipe fills meanwhile
      uint8_t chunk[16384];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        got.insert(got.end(), chunk, chunk + n);
        usleep(200);
      }
      close(fd);
    });
    run_options how;
    how.stdout_path = dir.file("pipe");
    how.stdout_nonblocking = true;
    const run_result r = run_modhost(asked, dir.path(), how);
    slow_reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(got == read_file(dir.file("expected"))) << got.size() << " bytes";
  }
}

// A recording whose read fails, in its header (its format, the data size
// field) or in its values, fails the capture with one line and writes
// nothing: a header read short must not pass for a shorter recording.
TEST(ModhostFaults, ARecordingThatCannotBeReadWritesNoCapture) {
  temp_folder dir;
  // A 16-bit mono WAV of 4 values: the data size field at byte 40, the values from byte 44.
  write_file(dir.file("v.wav"), {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
                                 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a',
                                 't', 'a', 8, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4});
  ASSERT_EQ(run_modhost({"capture", "v.wav", "-o", "whole.raw"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir.file("whole.raw")).size(), 4u);
  for (const char* at : {"0", "22", "40", "43", "44", "50"}) {
    SCOPED_TRACE(std::string("a read error at byte ") + at);
    const run_result r = run_modhost({"capture", "v.wav", "-o", "c.raw"}, dir.path(),
                                     std::map<std::string, std::string>{{"MODHOST_TEST_READ_ERROR_AT", at}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "modhost: v.wav: cannot read: Input/output error\n");
    EXPECT_EQ(others(dir, {"v.wav", "whole.raw"}), std::vector<std::string>{});
  }
}

TEST(ModhostFaults, LongNamesFoldersStemsAndLargeRecordings) {
  temp_folder dir;
  write_file(dir.file("s.mod"), tone_song());
  const std::string long_name = std::string(245, 'a') + ".wav";
  for (std::string name : {long_name, std::string(240, 'b') + "\xc3\xa9\xc3\xa9\xc3\xa9.wav"}) {
    const run_result r = run_modhost({"render", "s.mod", "-o", name, "--seconds", "0.1", "-q"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
    EXPECT_EQ(dir.names().size(), 2u);
    unlink(dir.file(name).c_str());
  }

  // The song's own name through a folder made for the output: refused.
  const std::vector<uint8_t> song = tone_song();
  write_file(dir.file("song.wav"), song);
  const run_result through = run_modhost({"render", "song.wav", "-o", "new/../", "--force"}, dir.path());
  EXPECT_EQ(through.status, 2);
  EXPECT_TRUE(one_line_with(through.err, "is the same file as the song song.wav")) << through.err;
  EXPECT_EQ(read_file(dir.file("song.wav")), song);

  const run_result stems = run_modhost({"render", "s.mod", "--stems", "--mute", "1,2,3,4"}, dir.path());
  EXPECT_EQ(stems.status, 1);
  EXPECT_TRUE(one_line_with(stems.err, "s.mod: every one of its 4 channels is muted")) << stems.err;

  // A WAV announcing 1 GB of 16-bit values (a sparse file): capture takes
  // the 60,000 it needs and reads no more into memory.
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0x40, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                              'd', 'a', 't', 'a', 0, 0, 0, 0x40};
  write_file(dir.file("big.wav"), wav);
  std::filesystem::resize_file(dir.file("big.wav"), wav.size() + (uint64_t{1} << 30));
  run_options how;
#if !defined(__SANITIZE_ADDRESS__)
  how.memory_limit = uint64_t{512} << 20;  // a sanitizer's shadow memory needs more
#endif
  const run_result capture = run_modhost({"capture", "big.wav", "-o", "c.raw"}, dir.path(), how);
  EXPECT_EQ(capture.status, 0) << capture.err;
  EXPECT_EQ(std::filesystem::file_size(dir.file("c.raw")), 60000u);
}

}  // namespace
