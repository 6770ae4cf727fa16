// modhost over several songs: where each output goes, what happens to one
// that fails or whose output exists, and the line printed after each.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// One pattern, a held tone on channel 1 at the given volume.
std::vector<uint8_t> tone_song(uint8_t volume = 64) {
  module_builder m(4, 0);
  m.add_pattern();
  m.sample(1, square("tone", 512, volume, 0, 512));
  m.cell(0, 0, 0, 1, 428, 0, 0);
  m.cell(0, 0, 1, 1, 214, 0, 0);
  return m.bytes();
}

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(ModhostBatch, EverySongToItsOwnOutput) {
  struct batch_case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> written;  // relative to the folder
    std::vector<std::string> told;     // the lines on standard error
  } cases[] = {
      {"two songs, each beside itself", {"render", "a.mod", "sub/b.mod"}, 0, {"a.wav", "sub/b.wav"},
       {"a.wav  0:", "sub/b.wav  0:"}},
      {"into a folder, made when missing", {"render", "a.mod", "sub/b.mod", "-o", "out/new/"}, 0,
       {"out/new/a.wav", "out/new/b.wav"}, {"out/new/a.wav  0:", "out/new/b.wav  0:"}},
      {"a failing song is told and the others go on", {"render", "a.mod", "bad.mod", "absent.mod", "sub/b.mod"},
       1, {"a.wav", "sub/b.wav"}, {"a.wav  0:", "modhost: bad.mod: ", "modhost: absent.mod: ", "sub/b.wav  0:"}},
      {"one file for one song", {"render", "a.mod", "-o", "one.flac"}, 0, {"one.flac"}, {"one.flac  0:"}},
      {"a song that does not have the channel fails alone", {"render", "a.mod", "six.mod", "--solo", "6"}, 2,
       {"six.wav"}, {"modhost: --solo channel 6: the song has 4 channels", "six.wav  0:"}},
      {"two songs of one name in one folder: the second is refused", {"render", "a.mod", "sub/a.mod", "-o", "out/"},
       1, {"out/a.wav"}, {"out/a.wav  0:", "modhost: out/a.wav: an earlier song of this run was written there"}},
  };
  for (const auto& c : cases) {
    temp_folder dir;
    fs::create_directory(dir.file("sub"));
    write_file(dir.file("a.mod"), tone_song());
    write_file(dir.file("sub/b.mod"), tone_song(32));
    write_file(dir.file("sub/a.mod"), tone_song(32));
    write_file(dir.file("bad.mod"), std::vector<uint8_t>(2000, 0));
    module_builder six(6, 0);
    six.add_pattern();
    write_file(dir.file("six.mod"), six.bytes());

    run_result r = run_modhost(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(lines(r.err), c.told.size()) << c.what << ": " << r.err;
    for (const auto& line : c.told) EXPECT_TRUE(has(r.err, line)) << c.what << ": " << line << "\n" << r.err;
    for (const auto& name : c.written) {
      EXPECT_FALSE(read_pcm(dir.file(name)).empty()) << c.what << ": " << name;
    }
    size_t sound_files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      sound_files += e.path().extension() == ".wav" || e.path().extension() == ".flac";
    }
    EXPECT_EQ(sound_files, c.written.size()) << c.what;
  }
}

// Songs several at once (-j) against one at a time: the same status, the
// same reports on standard output and standard error in the order the songs
// were given, and the same files, with more songs than jobs, songs that
// fail among them, the longest first (so that later ones end sooner), and
// two songs of one name into one folder (the second given is refused).
TEST(ModhostBatch, SongsAtOnceGiveWhatOneAtATimeGives) {
  const std::vector<std::string> songs = {"long.mod", "a.mod", "bad.mod", "sub/a.mod", "absent.mod",
                                          "b.mod", "c.mod", "d.mod", "e.mod"};
  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"check", "--json"}, {"info"}, {"info", "--json"},
      {"render", "-o", "out/", "--seconds", "1"}, {"fix", "-o", "fixed/"}, {"fix", "--json", "-o", "fixed/"}};
  const auto make_songs = [](const temp_folder& dir) {
    fs::create_directory(dir.file("sub"));
    module_builder long_song(4, 0);
    for (int p = 0; p < 40; ++p) long_song.add_pattern();
    long_song.sample(1, square("tone", 512, 64, 0, 512));
    long_song.cell(0, 0, 0, 1, 428, 0, 0);
    write_file(dir.file("long.mod"), long_song.bytes());
    write_file(dir.file("a.mod"), tone_song());
    write_file(dir.file("sub/a.mod"), tone_song(40));
    write_file(dir.file("bad.mod"), std::vector<uint8_t>(2000, 0));
    for (const char* name : {"b.mod", "c.mod", "d.mod", "e.mod"}) {
      write_file(dir.file(name), tone_song(static_cast<uint8_t>(name[0] - 'a' + 20)));
    }
  };
  const auto files_of = [](const temp_folder& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file()) files[fs::relative(e.path(), dir.path()).string()] = read_file(e.path().string());
    }
    return files;
  };
  for (const auto& command : commands) {
    std::vector<std::string> args = {command[0]};
    args.insert(args.end(), songs.begin(), songs.end());
    args.insert(args.end(), command.begin() + 1, command.end());
    std::string what;
    for (const auto& a : command) what += a + " ";
    temp_folder one_dir;
    make_songs(one_dir);
    std::vector<std::string> one_args = args;
    one_args.insert(one_args.end(), {"-j", "1"});
    const run_result one = run_modhost(one_args, one_dir.path());
    EXPECT_NE(one.status, 0) << what;  // bad.mod and absent.mod fail
    for (const char* jobs : {"3", "16"}) {
      temp_folder at_once_dir;
      make_songs(at_once_dir);
      std::vector<std::string> at_once_args = args;
      at_once_args.insert(at_once_args.end(), {"-j", jobs});
      const run_result at_once = run_modhost(at_once_args, at_once_dir.path());
      EXPECT_EQ(at_once.status, one.status) << what << "-j " << jobs;
      EXPECT_EQ(at_once.out, one.out) << what << "-j " << jobs;
      EXPECT_EQ(at_once.err, one.err) << what << "-j " << jobs;
      EXPECT_TRUE(files_of(at_once_dir) == files_of(one_dir)) << what << "-j " << jobs;
    }
  }
}

TEST(ModhostBatch, InfoOfSeveralSongs) {
  temp_folder dir;
  write_file(dir.file("a.mod"), tone_song());
  write_file(dir.file("b.mod"), tone_song(32));
  run_result json = run_modhost({"info", "a.mod", "absent.mod", "b.mod", "--json"}, dir.path());
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(has(json.err, "absent.mod")) << json.err;
  EXPECT_EQ(lines(json.err), 1u);
  const auto all = nlohmann::json::parse(json.out);
  ASSERT_TRUE(all.is_array());
  // One object for each song given: the unreadable one names its error and
  // has every other key null.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["samples"].size(), 31u);
  EXPECT_EQ(all[1]["file"], "absent.mod");
  EXPECT_TRUE(has(all[1]["error"].get<std::string>(), "absent.mod"));
  EXPECT_EQ(all[1].size(), all[0].size());
  EXPECT_TRUE(all[1]["samples"].is_null() && all[1]["duration_seconds"].is_null());
  EXPECT_EQ(all[2]["samples"].size(), 31u);
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{'), 2 * 32 + 1);

  run_result text = run_modhost({"info", "a.mod", "b.mod"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("File:        a.mod\nTitle:", 0), 0u) << text.out;
  EXPECT_TRUE(has(text.out, "\n\nFile:        b.mod\nTitle:")) << text.out;
}

TEST(ModhostBatch, AnExistingOutputIsKeptUnlessForced) {
  temp_folder dir;
  write_file(dir.file("a.mod"), tone_song());
  write_file(dir.file("b.mod"), tone_song());
  const std::vector<uint8_t> mine{'m', 'i', 'n', 'e'};
  write_file(dir.file("a.wav"), mine);

  run_result kept = run_modhost({"render", "a.mod", "b.mod"}, dir.path());
  EXPECT_EQ(kept.status, 1) << "a song's output not written: " << kept.err;
  EXPECT_TRUE(has(kept.err, "modhost: a.wav exists, skipped (--force replaces it)\n")) << kept.err;
  EXPECT_EQ(read_file(dir.file("a.wav")), mine);
  EXPECT_FALSE(read_pcm(dir.file("b.wav")).empty());
  // The same for the other outputs modhost writes.
  write_file(dir.file("c.raw"), mine);
  EXPECT_EQ(run_modhost({"render", "a.mod", "-o", "x.wav", "--copy8", "c.raw"}, dir.path()).status, 1);
  EXPECT_EQ(read_file(dir.file("c.raw")), mine);
  EXPECT_FALSE(fs::exists(dir.file("x.wav")));
  write_file(dir.file("a-s1.wav"), mine);
  EXPECT_TRUE(has(run_modhost({"preview", "a.mod", "--sample", "1"}, dir.path()).err, "a-s1.wav exists"));
  EXPECT_EQ(read_file(dir.file("a-s1.wav")), mine);

  run_result forced = run_modhost({"render", "a.mod", "--force", "-q"}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(read_pcm(dir.file("a.wav")), read_pcm(dir.file("b.wav")));
}

TEST(ModhostBatch, NonRegularTargetsAreWrittenInPlace) {
  temp_folder dir;
  write_file(dir.file("a.mod"), tone_song());
  // No ending there: raw PCM. (A link to a device is a name like any other:
  // file_safety_test.)
  run_result r = run_modhost({"render", "a.mod", "-o", "/dev/null", "--seconds", "0.5"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "/dev/null  0:00.500  peak ")) << r.err;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.mod"}));
}

// The summary line's peak and clipped count are those of the file written.
TEST(ModhostBatch, SummaryLineTellsPeakAndClipping) {
  temp_folder dir;
  write_file(dir.file("a.mod"), tone_song());
  module_builder silent(4, 0);
  silent.add_pattern();
  write_file(dir.file("silent.mod"), silent.bytes());
  struct level_case {
    std::string song, volume;
  } cases[] = {{"a.mod", "256"}, {"a.mod", "64"}, {"a.mod", "4096"}, {"silent.mod", "256"}};
  for (const auto& c : cases) {
    run_result r = run_modhost({"render", c.song, "-o", "x.raw", "--volume", c.volume, "--force", "-v"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> pcm = raw_pcm(read_file(dir.file("x.raw")));
    int peak = 0;
    size_t clipped = 0;
    for (int16_t v : pcm) {
      peak = std::max(peak, std::abs(static_cast<int>(v)));
      clipped += std::abs(static_cast<int>(v)) >= 32765;
    }
    char level[32];
    if (peak == 0) {
      std::snprintf(level, sizeof level, "-inf");
    } else {
      std::snprintf(level, sizeof level, "%.1f", 20 * std::log10(peak / 32768.0));
    }
    const std::string line = "x.raw  0:07.680  peak " + std::string(level) + " dBFS  " +
                             std::to_string(clipped) + " clipped\n";
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), line) << c.song << " at " << c.volume;
    EXPECT_TRUE(has(r.err, "  4 channels, 44100 Hz, echo ring 0 bytes, " + std::to_string(pcm.size() / 2) +
                               " frames rendered\n")) << r.err;
    if (c.volume == "4096") {
      EXPECT_GT(clipped, 0u);
    }
  }
}

}  // namespace
