// modhost check: each kind of finding in a small song made for it, the text
// and the JSON telling the same, --strict, the suggested volume, and real
// songs.

#include <gtest/gtest.h>

#include <array>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "report_json.h"
#include "song_layout.h"
#include "sound_level.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using nlohmann::json;

// One pattern of notes on channel 1, a looping sample: nothing to find.
module_builder plain_song(const std::vector<uint8_t>& orders = {0}) {
  const int patterns = *std::max_element(orders.begin(), orders.end()) + 1;
  module_builder m(4, patterns);
  m.orders(orders);
  m.sample(1, square("tone", 1000, 64, 0, 1000));
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; row += 16) m.cell(p, row, 0, 1, 428, 0, 0);
  }
  return m;
}

// A command without a note in row, channel (from 0) of pattern 0.
struct command_cell {
  int row, channel, command, param;
};

module_builder song_with(const std::vector<command_cell>& cells, const std::vector<uint8_t>& orders = {0}) {
  module_builder m = plain_song(orders);
  for (const command_cell& c : cells) m.cell(0, c.row, c.channel, 0, 0, c.command, c.param);
  return m;
}

struct expected {
  int kind = 0;  // 0: no findings at all
  std::optional<int> order, pattern, row, channel;
  std::string words;  // in the message
  int count = 1;
};

struct check_case {
  std::string what;
  std::vector<uint8_t> bytes;
  std::vector<std::string> args;  // none: a render of half a second is enough
  expected want;

  std::vector<std::string> options() const {
    return args.empty() ? std::vector<std::string>{"--seconds", "0.5"} : args;
  }
};

std::vector<check_case> check_cases() {
  std::vector<check_case> cases;
  {
    // Every command here means the same to the engine as to a tracker (the
    // slides 1, 2, 3 and A run on the row's first tick here: none here).
    module_builder m = song_with({{8, 2, 12, 64}, {9, 3, 14, 0x12}, {10, 3, 14, 0x21}, {11, 3, 14, 0xA1},
                                  {12, 3, 14, 0xB1}, {13, 3, 15, 5}, {63, 3, 13, 9}});
    m.cell(0, 4, 1, 1, 320, 0, 0);
    m.cell(0, 6, 2, 1, 428, 9, 1);
    // A note without a sample number on a channel that has none yet: the
    // tracker plays nothing either.
    m.cell(0, 7, 3, 0, 339, 0, 0);
    cases.push_back({"shared commands only", m.bytes(), {}, {}});
  }
  auto one_cell = [&](const std::string& what, int row, int channel, int command, int param,
                      const std::string& words) {
    cases.push_back({what, song_with({{row, channel, command, param}}).bytes(), {},
                     {1, 0, 0, row, channel + 1, words}});
  };
  one_cell("arpeggio", 5, 1, 0, 0x37, "arpeggio");
  one_cell("portamento and volume slide", 6, 2, 5, 0x01, "5xy");
  one_cell("sweep speed", 7, 3, 6, 0x10, "W directive");
  one_cell("cutoff", 8, 1, 7, 0x80, "cutoff");
  one_cell("second cursor", 9, 1, 8, 0x0C, "second cursor");
  one_cell("note delay", 10, 2, 14, 0xD3, "EDx (note delay)");
  one_cell("volume above 64", 11, 2, 12, 0x50, "C40");
  // F7D (the starting tempo) marks each as a song NoiseTracker could not have
  // written, whose D a tracker reads with its row.
  auto protracker_cell = [&](const std::string& what, int row, int channel, int command, int param,
                             const std::string& words) {
    cases.push_back({what, song_with({{row, channel, command, param}, {0, 3, 15, 0x7D}}).bytes(), {},
                     {1, 0, 0, row, channel + 1, words}});
  };
  protracker_cell("break read as a number", 12, 0, 13, 0x32, "D32 goes to row 50 here, to row 32");
  one_cell("NoiseTracker's break", 12, 0, 13, 0x32, "D32 goes to row 50 here, to row 0 in a tracker");
  protracker_cell("break past the engine's row 63", 13, 0, 13, 0x47, "D47 is row 71");
  one_cell("F00", 14, 3, 15, 0, "stays on this row");
  cases.push_back({"a volume slide on the row's first tick", song_with({{15, 1, 10, 2}}).bytes(), {},
                   {7, 0, 0, 15, 2, "Axy: the engine slides the volume on every tick"}});
  cases.push_back({"a pitch slide on the row's first tick", song_with({{15, 1, 2, 2}}).bytes(), {},
                   {7, 0, 0, 15, 2, "1xx, 2xx, 3xx: the engine slides the pitch"}});
  one_cell("9xx without a note", 16, 1, 9, 0x10, "9xx without a note");
  one_cell("a volume slide both ways", 18, 1, 10, 0x42, "Axy with both nibbles set");
  // The handheld plays order 5 (pattern 0 again) up to the B once more.
  cases.push_back({"B past the song's end", song_with({{17, 1, 11, 5}}).bytes(), {},
                   {1, 0, 0, 17, 2, "B05 goes to order 5 here, to order 0 in a tracker", 2}});
  // Cells that depart by the channel as the tracker has it when their row begins.
  auto in_context = [&](const std::string& what, const std::vector<std::array<int, 5>>& cells, int row,
                        const std::string& words) {
    module_builder m = plain_song();
    for (const auto& c : cells) m.cell(0, c[0], 1, c[1], c[2], c[3], c[4]);  // row, sample, period, command, param
    cases.push_back({what, m.bytes(), {}, {1, 0, 0, row, 2, words}});
  };
  in_context("3xx with a sample number", {{20, 1, 428, 0, 0}, {21, 0, 0, 12, 0x20}, {22, 1, 400, 3, 0}}, 22,
             "3xx with a sample number");
  in_context("100 after a slide", {{20, 1, 428, 2, 4}, {21, 0, 0, 1, 0}}, 21, "100 or 200");
  in_context("1xx past B-3", {{20, 1, 120, 1, 8}}, 20, "1xx past B-3");
  in_context("2xx past C-1", {{20, 1, 808, 2, 9}}, 20, "2xx past C-1");
  // The fine slides from the running period of an earlier note.
  in_context("E1x past B-3", {{20, 1, 120, 0, 0}, {21, 0, 0, 14, 0x1F}}, 21, "E1x past B-3");
  in_context("E2x past C-1", {{20, 1, 850, 0, 0}, {22, 0, 0, 14, 0x27}}, 22, "E2x past C-1");
  in_context("900 after a 9xx", {{20, 1, 428, 9, 0x10}, {24, 1, 428, 9, 0}}, 24, "900 after a 9xx");
  {
    module_builder m = plain_song();
    m.cell(0, 10, 2, 1, 428, 0, 0);
    m.cell(0, 20, 2, 0, 339, 0, 0);
    cases.push_back({"a note without a sample number", m.bytes(), {}, {1, 0, 0, 20, 3, "without a sample number"}});
  }
  {
    module_builder m = plain_song({1, 0});
    for (int row : {2, 3, 40}) m.cell(0, row, 2, 0, 0, 4, 0x44);
    cases.push_back({"vibrato, grouped", m.bytes(), {}, {1, 1, 0, 2, 3, "vibrato", 3}});
  }
  cases.push_back({"a tempo in a song that sets speeds: under ten minutes, timer timing",
                   song_with({{0, 0, 15, 3}, {20, 1, 15, 0x20}}).bytes(), {}, {}});
  cases.push_back({"speed and tempo in one row", song_with({{0, 0, 15, 5}, {0, 1, 15, 0x50}}).bytes(), {}, {}});
  // Speed 31, tempo 32: 10:18 read with tempos, 2:44 read with speeds.
  cases.push_back({"vertical-blank timing",
                   song_with({{0, 0, 15, 0x1F}, {1, 1, 15, 0x20}}, {0, 0, 0, 0}).bytes(), {},
                   {1, 0, 0, 1, 2, "F20 is tempo 32 here, speed 32 in a tracker", 4}});
  cases.push_back({"speeds and the usual tempo F7D: an ordinary timer-timed song",
                   song_with({{0, 0, 15, 3}, {20, 1, 15, 0x7D}}).bytes(), {}, {}});
  cases.push_back({"B then D in one row", song_with({{30, 1, 11, 1}, {30, 3, 13, 4}}, {0, 1, 1}).bytes(),
                   {}, {1, 0, 0, 30, 4, "goes to order 2 row 4 here"}});
  {
    module_builder m = plain_song();
    std::vector<uint8_t> bytes = m.bytes();
    bytes.resize(bytes.size() - 100);
    cases.push_back({"file cut short", bytes, {}, {2, {}, {}, {}, {}, "100 bytes shorter"}});
  }
  {
    // An 8-channel song as one tracker signs it: restart 0, its sample at
    // finetune 0 and volume 64.
    module_builder m(8, 1);
    m.signature("M.K.");
    m.header()[951] = 0;
    m.sample(1, square("tone", 1000, 64, 0, 1000));
    for (int row = 0; row < 64; row += 16) m.cell(0, row, 5, 1, 428, 0, 0);
    cases.push_back({"an 8-channel song signed M.K.", m.bytes(), {},
                     {2, {}, {}, {}, {}, "mod2pdb keeps 3,108 of its 4,132 bytes; modhost fix mends it"}});
  }
  {
    std::vector<uint8_t> bytes = plain_song().bytes();
    std::memcpy(bytes.data() + 1084 + 1024, "ADPCM", 5);  // sample 1's data
    bytes.resize(1084 + 1024 + 521);                     // its packed size
    cases.push_back({"packed sample data", bytes, {},
                     {2, {}, {}, {}, {}, "sample 1 'tone' is packed (ModPlug ADPCM): 521 bytes in the file, "
                                         "1,000 unpacked"}});
  }
  {
    module_builder m = plain_song();
    m.sample(2, square("long loop", 1000, 64, 800, 400));
    cases.push_back({"a loop past the end", m.bytes(), {}, {2, {}, {}, {}, {}, "runs 200 bytes past"}});
  }
  {
    module_builder m = plain_song();
    m.sample(2, square("@CW", 1000));
    cases.push_back({"directives", m.bytes(), {},
                     {3, {}, {}, {}, {}, "sample 2 '@CW': C: low-pass filter"}});
  }
  {
    module_builder m = plain_song();
    sample_fields pad = square("pad", 1000);
    pad.name21 = 16;
    m.sample(2, pad);
    cases.push_back({"echo level", m.bytes(), {}, {3, {}, {}, {}, {}, "echo level 16 of 32"}});
  }
  {
    // A name padded with spaces to its 22 bytes: the echo level a space
    // gives costs nothing without an echo, and the finding says so.
    module_builder m = plain_song();
    m.sample(2, square("padded                ", 1000));
    cases.push_back({"a name padded with spaces", m.bytes(), {},
                     {3, {}, {}, {}, {}, "(name byte 21 is a space, as in a name padded with spaces): it feeds an "
                                         "echo at that level when one is on"}});
  }
  {
    module_builder m = plain_song();
    for (int c = 1; c < 4; ++c) m.cell(0, 32, c, 1, 428, 0, 0);
    // Four voices at full volume reach 30720 at volume 256; 400 takes them past the limit.
    cases.push_back({"values held at the limit, the first in row 32", m.bytes(), {"--volume", "400"},
                     {4, {}, {}, {}, {}, "(order 0, pattern 0, row 32)"}});
  }
  // Speed 31 at tempo 32: 155 s a position, 13 positions before it comes back.
  cases.push_back({"no end before the cap",
                   song_with({{0, 0, 15, 31}, {0, 1, 15, 32}}, std::vector<uint8_t>(13, 0)).bytes(),
                   {"--seconds", "1"}, {4, {}, {}, {}, {}, "30:00.000 cap"}});
  cases.push_back({"a pattern loop lengthens the song in a tracker",
                   song_with({{0, 1, 14, 0x60}, {3, 1, 14, 0x62}}).bytes(), {},
                   {5, {}, {}, {}, {}, "the handheld plays 0:07.680, a tracker 0:08.640"}});
  cases.push_back({"a pattern loop that never ends",
                   song_with({{1, 1, 14, 0x62}, {7, 1, 14, 0x61}}).bytes(), {},
                   {5, {}, {}, {}, {}, "the E6x at order 0 (pattern 0) row 7 channel 2 never lets the song go on"}});
  {
    // Pattern 0 breaks at row 15: its vibrato at row 40 never plays.
    module_builder m = song_with({{15, 0, 13, 0}, {40, 2, 4, 0x11}}, {0, 1});
    cases.push_back({"a cell in a row the song never reaches", m.bytes(), {},
                     {6, 0, 0, 40, 3, "in rows the song never reaches: 1 cells"}});
  }
  {
    // D10 (row 16 here, row 10 in a tracker): row 12 of pattern 1 plays only
    // in the tracker's reading, and counts.
    module_builder m = song_with({{15, 0, 13, 0x10}, {0, 3, 15, 0x7D}}, {0, 1});
    m.cell(1, 12, 2, 0, 0, 4, 0x11);
    cases.push_back({"a cell in a row only the tracker reaches", m.bytes(), {}, {1, 1, 1, 12, 3, "vibrato"}});
    // The row whose F00 stops the tracker's song is reached too.
    module_builder stop = song_with({{15, 0, 13, 0x10}, {0, 3, 15, 0x7D}}, {0, 1});
    stop.cell(1, 12, 2, 0, 0, 15, 0);
    cases.push_back({"F00 in a row only the tracker reaches", stop.bytes(), {}, {1, 1, 1, 12, 3, "F00"}});
  }
  {
    // Sixteen samples of 63,000 bytes.
    module_builder m = plain_song();
    for (int i = 2; i <= 17; ++i) m.sample(i, square("big", 63000));
    cases.push_back({"a file over the converters' limit", m.bytes(), {},
                     {2, {}, {}, {}, {}, "the file is 1,011,108 bytes, over the converters' limit of 1,000,000: "
                                         "mod2pdb will not convert it"}});
  }
  return cases;
}

json position(const json& f, const char* key) { return f.contains(key) ? f[key] : json(); }

bool matches(const json& f, const expected& want) {
  auto same = [&](const char* key, const std::optional<int>& v) {
    return v ? position(f, key) == *v : position(f, key).is_null();
  };
  return f["kind"] == want.kind && same("order", want.order) && same("pattern", want.pattern) &&
         same("row", want.row) && same("channel", want.channel) && f["count"] == want.count &&
         f["message"].get<std::string>().find(want.words) != std::string::npos;
}

run_result check(const std::vector<std::string>& files, const std::vector<std::string>& args,
                 const temp_folder& dir) {
  std::vector<std::string> line{"check"};
  line.insert(line.end(), files.begin(), files.end());
  line.insert(line.end(), args.begin(), args.end());
  return run_modhost(line, dir.path());
}

TEST(ModhostCheck, FindsEachKindWhereItStands) {
  temp_folder dir;
  for (const check_case& c : check_cases()) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("song.mod"), c.bytes);
    std::vector<std::string> args = c.options();
    args.push_back("--json");
    run_result r = check({"song.mod"}, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const json all = json::parse(r.out);
    ASSERT_EQ(all.size(), 1u);
    const json& findings = all[0]["findings"];
    if (c.want.kind == 0) {
      EXPECT_TRUE(findings.empty()) << findings.dump(2);
      continue;
    }
    auto wanted = [&](const json& f) { return matches(f, c.want); };
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), wanted))
        << findings.dump(2);
  }
}

// The report opens with the verdict and how long the song plays in step with
// its tracker, in the text and in the JSON; findings come weightiest first.
TEST(ModhostCheck, OpensWithTheVerdictAndHowLongItPlaysInStep) {
  struct verdict_case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* verdict;
    double in_step;
    std::optional<int> row;  // the parting's row, order 0; none: in step to the end
    const char* cause = "";
  };
  const verdict_case cases[] = {
      {"plain", plain_song().bytes(), "plays as written", 7.68, {}},
      {"a vibrato", song_with({{5, 1, 4, 0x11}}).bytes(), "departs from its tracker: pitch", 7.68, {}},
      {"B then D and a vibrato", song_with({{5, 1, 4, 0x11}, {30, 1, 11, 0}, {30, 2, 13, 4}}, {0, 1}).bytes(),
       "departs from its tracker: form, pitch", 31 * 0.12, 30, "B then D in one row"},
  };
  temp_folder dir;
  for (const verdict_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("song.mod"), c.bytes);
    const run_result text = check({"song.mod"}, {"--seconds", "0.5"}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), std::string("song.mod: ") + c.verdict);
    const std::string second = text.out.substr(text.out.find('\n') + 1, text.out.find('\n', text.out.find('\n') + 1) -
                                                                           text.out.find('\n') - 1);
    EXPECT_EQ(second.rfind(c.row ? "  in step with the tracker for " : "  in step with the tracker to the end", 0), 0u)
        << second;
    const run_result js = check({"song.mod"}, {"--seconds", "0.5", "--json"}, dir);
    ASSERT_EQ(js.status, 0) << js.err;
    const json j = json::parse(js.out)[0];
    EXPECT_EQ(j["verdict"], c.verdict);
    EXPECT_EQ(j["plays_as_written"], std::string(c.verdict) == "plays as written");
    EXPECT_NEAR(j["in_step_seconds"].get<double>(), c.in_step, 0.0005);
    if (!c.row) {
      EXPECT_TRUE(j["parting"].is_null());
    } else {
      EXPECT_EQ(j["parting"]["order"], 0);
      EXPECT_EQ(j["parting"]["row"], *c.row);
      EXPECT_NE(j["parting"]["cause"].get<std::string>().find(c.cause), std::string::npos) << j["parting"];
      EXPECT_NE(second.find(c.cause), std::string::npos) << second;
    }
    const std::vector<std::string> order = {"form", "pitch", "volume", "timbre", "none"};
    size_t last = 0;
    for (const json& f : j["findings"]) {
      const auto at = static_cast<size_t>(std::find(order.begin(), order.end(), f["effect"].get<std::string>()) - order.begin());
      ASSERT_LT(at, order.size()) << f;
      EXPECT_GE(at, last) << "weightiest first: " << j["findings"].dump(2);
      last = at;
    }
  }
}

// The guesses a user can override: the timing and an "M.K." file's channels,
// each said with its reason ("asked for" when given).
TEST(ModhostCheck, GuessesCanBeOverridden) {
  temp_folder dir;
  // Speed 31 and tempo 32 over four positions: a vertical-blank song.
  module_builder vblank = song_with({{0, 0, 15, 31}, {1, 1, 15, 32}}, {0, 0, 0, 0});
  write_file(dir.file("vblank.mod"), vblank.bytes());
  module_builder eight(8, 1);
  eight.signature("M.K.");
  eight.header()[951] = 0;
  eight.sample(1, square("tone", 1000, 64, 0, 1000));
  write_file(dir.file("eight.mod"), eight.bytes());
  struct override_case {
    const char* file;
    std::vector<std::string> args;
    const char* key;
    json value;
    const char* reason_key;
    const char* reason;
  };
  const override_case cases[] = {
      {"vblank.mod", {}, "tracker_timing", "vblank", "timing_reason", "no row sets both"},
      {"vblank.mod", {"--timing", "cia"}, "tracker_timing", "cia", "timing_reason", "asked for"},
      {"eight.mod", {}, "tracker_channels", 8, "channels_reason", "trackers read it as 8 channels"},
      {"eight.mod", {"--channels", "4"}, "tracker_channels", 4, "channels_reason", "asked for"},
      {"vblank.mod", {"--channels", "8"}, "tracker_channels", 8, "channels_reason", "asked for"},
  };
  for (const override_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.args.empty() ? "" : c.args[0]));
    std::vector<std::string> args = c.args;
    for (const char* a : {"--seconds", "0.1", "--json"}) args.push_back(a);
    const run_result r = check({c.file}, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out)[0];
    EXPECT_EQ(j[c.key], c.value);
    EXPECT_NE(j[c.reason_key].get<std::string>().find(c.reason), std::string::npos) << j[c.reason_key];
  }
  // info tells both readings of the channels.
  const run_result info = run_modhost({"info", "eight.mod", "--json"}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(json::parse(info.out)[0]["channels"], 4);
  EXPECT_EQ(json::parse(info.out)[0]["tracker_channels"], 8);
  EXPECT_EQ(check({"eight.mod"}, {"--channels", "6"}, dir).status, 2);
  EXPECT_EQ(check({"eight.mod"}, {"--timing", "pal"}, dir).status, 2);
}

// The text shows every finding of the JSON, and --strict exits 3 exactly when
// one of them is of the commands, the file or the sound.
TEST(ModhostCheck, TextJsonAndStrictAgree) {
  temp_folder dir;
  for (const check_case& c : check_cases()) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("song.mod"), c.bytes);
    std::vector<std::string> args = c.options();
    run_result text = check({"song.mod"}, args, dir);
    args.push_back("--json");
    run_result js = check({"song.mod"}, args, dir);
    args.back() = "--strict";
    run_result strict = check({"song.mod"}, args, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    const json findings = json::parse(js.out)[0]["findings"];
    bool stops = false;
    for (const json& f : findings) {
      const std::string line = f["kind_name"].get<std::string>() + " (" + f["effect"].get<std::string>() + "): ";
      EXPECT_NE(text.out.find(line), std::string::npos);
      EXPECT_NE(text.out.find(f["message"].get<std::string>() + "\n"), std::string::npos) << text.out;
      stops = stops || f["kind"] == 1 || f["kind"] == 2 || f["kind"] == 4;
    }
    const std::string count = findings.empty() ? "  no findings\n"
                              : "  " + std::to_string(findings.size()) +
                                    (findings.size() == 1 ? " finding:\n" : " findings:\n");
    EXPECT_NE(text.out.find(count), std::string::npos) << text.out;
    EXPECT_EQ(strict.status, stops ? 3 : 0);
  }
}

TEST(ModhostCheck, SeveralSongsAndOneUnreadable) {
  temp_folder dir;
  module_builder m = plain_song();
  m.cell(0, 3, 0, 0, 0, 4, 0x11);
  write_file(dir.file("a.mod"), plain_song().bytes());
  write_file(dir.file("b.mod"), m.bytes());
  run_result r = check({"a.mod", "absent.mod", "b.mod"}, {"--json", "--strict"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("absent.mod"), std::string::npos);
  const json all = json::parse(r.out);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["file"], "a.mod");
  EXPECT_TRUE(all[0]["error"].is_null());
  EXPECT_TRUE(all[0]["findings"].empty());
  // The unreadable song: its error, every other key null.
  EXPECT_EQ(all[1]["file"], "absent.mod");
  EXPECT_NE(all[1]["error"].get<std::string>().find("absent.mod"), std::string::npos);
  ASSERT_EQ(all[1].size(), all[0].size());
  for (const auto& [key, value] : all[1].items()) {
    if (key != "file" && key != "error") {
      EXPECT_TRUE(value.is_null()) << key;
    }
  }
  EXPECT_EQ(all[2]["file"], "b.mod");
  EXPECT_EQ(all[2]["findings"].size(), 1u);
  EXPECT_EQ(check({"a.mod", "b.mod"}, {"--strict"}, dir).status, 3);
  // A file name that is not UTF-8 still makes JSON, and file_bytes gives
  // its bytes back exactly, in every report and for a song that cannot be
  // read; a UTF-8 name is file itself.
  write_file(dir.file("\xff%\xc3\xa9.mod"), plain_song().bytes());
  write_file(dir.file("\xc3\xa9.mod"), plain_song().bytes());
  for (const char* sub : {"check", "info", "fix"}) {
    SCOPED_TRACE(sub);
    std::vector<std::string> args = {sub, "\xff%\xc3\xa9.mod", "\xc3\xa9.mod", "\xfe.mod", "--json"};
    if (std::string(sub) == "check") args.insert(args.end(), {"--seconds", "0.1"});
    if (std::string(sub) == "fix") args.push_back("--dry-run");
    const json odd = json::parse(run_modhost(args, dir.path()).out);
    ASSERT_EQ(odd.size(), 3u);
    EXPECT_EQ(odd[0]["file"], "\xef\xbf\xbd%\xc3\xa9.mod");
    EXPECT_EQ(odd[0]["file_bytes"], "%FF%25%C3%A9.mod");
    EXPECT_EQ(odd[1]["file"], "\xc3\xa9.mod");
    EXPECT_TRUE(odd[1]["file_bytes"].is_null());
    EXPECT_EQ(odd[2]["file_bytes"], "%FE.mod");
    EXPECT_FALSE(odd[2]["error"].is_null());
    if (std::string(sub) == "fix") {
      EXPECT_EQ(odd[0]["output_bytes"], "%FF%25%C3%A9.fixed.mod");
    }
  }
}

// Which names JSON text carries as they are: well-formed UTF-8 only.
TEST(ModhostCheck, OnlyWellFormedUtf8NamesAreCarriedAsText) {
  const struct {
    const char* bytes;
    bool utf8;
  } cases[] = {
      {"", true},
      {"song.mod", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5.mod", true},  // two, three and four bytes
      {"\xff.mod", false},
      {"\xc0\xaf", false},                // an overlong '/'
      {"\xed\xa0\x80", false},            // a surrogate
      {"\xf4\x90\x80\x80", false},        // past U+10FFFF
      {"\xe2\x82", false},                 // cut short at the end
      {"\xe2\x82x", false},                // cut short before another character
  };
  for (const auto& c : cases) EXPECT_EQ(modhost::is_utf8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
}

// Samples 1 and 3 packed, sample 2 not, the file ending at the packed sizes:
// each packed one named with both sizes, nothing short or beyond, and no
// volume advice from a render of the packed bytes.
TEST(ModhostCheck, PackedSamplesAreNamedAndCountedAtTheirSize) {
  module_builder m = plain_song();
  for (int c = 1; c < 4; ++c) m.cell(0, 0, c, 1, 428, 0, 0);
  m.sample(2, square("plain", 400));
  m.sample(3, square("packed too", 3001));
  std::vector<uint8_t> bytes = m.bytes();
  bytes.resize(1084 + 1024);
  auto packed = [&](uint32_t length) {
    const char mark[] = "ADPCM";
    bytes.insert(bytes.end(), mark, mark + 5);
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<uint8_t>(i * 17 - 128));
    for (uint32_t i = 0; i < (length + 1) / 2; ++i) bytes.push_back(static_cast<uint8_t>(i * 37));
  };
  packed(1000);
  const std::vector<int8_t> plain = square("", 400).data;
  for (uint32_t i = 0; i < 400; ++i) bytes.push_back(static_cast<uint8_t>(i < plain.size() ? plain[i] : 100));
  packed(3000);  // the header holds lengths in words: 3001 is 3000

  temp_folder dir;
  write_file(dir.file("packed.mod"), bytes);
  const run_result r = check({"packed.mod"}, {"--json", "--volume", "4000", "--seconds", "0.5"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const json song = json::parse(r.out)[0];
  std::vector<std::string> files;
  for (const json& f : song["findings"]) {
    if (f["kind"] == 2) files.push_back(f["message"].get<std::string>() + " #" + f["sample"].dump());
  }
  ASSERT_EQ(files.size(), 2u) << song["findings"].dump(2);
  EXPECT_EQ(files[0].rfind("sample 1 'tone' is packed (ModPlug ADPCM): 521 bytes in the file, 1,000 unpacked", 0),
            0u);
  EXPECT_NE(files[0].find("#1"), std::string::npos);
  EXPECT_EQ(files[1].rfind("sample 3 'packed too' is packed (ModPlug ADPCM): 1,521 bytes in the file, 3,000", 0), 0u);
  EXPECT_NE(files[1].find("#3"), std::string::npos);
  ASSERT_GT(song["clipped_values"].get<int>(), 0);
  EXPECT_TRUE(song["suggested_volume"].is_null());
  const run_result text = check({"packed.mod"}, {"--volume", "4000", "--seconds", "0.5"}, dir);
  EXPECT_EQ(text.out.find("--volume "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("no volume advice"), std::string::npos) << text.out;
}

// A song database whose record of a packed sample holds the packed bytes,
// complete: the sample is named as packed, and nothing is counted missing.
TEST(ModhostCheck, PackedSampleInASongDatabaseIsNotShort) {
  const std::vector<uint8_t> module = plain_song().bytes();
  std::vector<std::vector<uint8_t>> records = test_support::module_records(module);
  std::vector<uint8_t> packed = {'A', 'D', 'P', 'C', 'M'};
  for (int i = 0; i < 16; ++i) packed.push_back(static_cast<uint8_t>(i * 17 - 128));
  for (int i = 0; i < 500; ++i) packed.push_back(static_cast<uint8_t>(i * 37));
  records[3] = packed;  // sample 1: 1,000 bytes packed in 521
  temp_folder dir;
  write_file(dir.file("packed.pdb"), test_support::make_database("packed", records));
  const run_result r = check({"packed.pdb"}, {"--json", "--seconds", "0.5"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const json song = json::parse(r.out)[0];
  bool named = false;
  for (const json& f : song["findings"]) {
    const std::string message = f["message"];
    EXPECT_EQ(message.find("shorter than its header announces"), std::string::npos) << message;
    named = named || message.rfind("sample 1 'tone' is packed (ModPlug ADPCM): 521 bytes", 0) == 0;
  }
  EXPECT_TRUE(named) << song["findings"].dump(2);
}

// Lengths to the millisecond, as the nearest double: no long tails in the text.
TEST(ModhostCheck, LengthsInMillisecondsWithCapped) {
  temp_folder dir;
  // Tempo 33 makes ticks of 75.75... ms.
  write_file(dir.file("song.mod"), song_with({{0, 0, 15, 33}, {5, 1, 15, 0x7D}}).bytes());
  for (const char* sub : {"check", "info"}) {
    SCOPED_TRACE(sub);
    const run_result r = run_modhost({sub, "song.mod", "--json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const json song = json::parse(r.out)[0];
    for (const char* key : {"duration_seconds", "tracker_duration_seconds"}) {
      const double v = song[key];
      EXPECT_EQ(v, std::round(v * 1000) / 1000) << key;
      const std::string shown = json(v).dump();
      EXPECT_LE(shown.size() - shown.find('.'), 4u) << key << ": " << shown;
    }
    EXPECT_EQ(song["capped"], false);
  }
}

TEST(ModhostCheck, VerboseListsEveryCell) {
  temp_folder dir;
  module_builder m = plain_song({0, 0});
  m.cell(0, 9, 1, 0, 0, 13, 0x10);
  write_file(dir.file("song.mod"), m.bytes());
  run_result text = check({"song.mod"}, {"--verbose"}, dir);
  EXPECT_NE(text.out.find("2 cells, the first at order 0 (pattern 0) row 9 channel 2"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("      order 1 (pattern 0) row 9 channel 2: D10: D10 goes to row 16 here"),
            std::string::npos)
      << text.out;
  const json f = json::parse(check({"song.mod"}, {"--verbose", "--json"}, dir).out)[0]["findings"][0];
  ASSERT_EQ(f["cells"].size(), 2u);
  EXPECT_EQ(f["cells"][1]["order"], 1);
  EXPECT_EQ(f["cells"][1]["parameter"], 0x10);
}

// The volume check suggests holds every value off the limit.
TEST(ModhostCheck, SuggestedVolumeHoldsNoneAtTheLimit) {
  temp_folder dir;
  module_builder m = plain_song();
  for (int c = 1; c < 4; ++c) m.cell(0, 32, c, 1, 428, 0, 0);
  write_file(dir.file("loud.mod"), m.bytes());
  const json loud = json::parse(check({"loud.mod"}, {"--volume", "400", "--json"}, dir).out)[0];
  ASSERT_GT(loud["clipped_values"].get<int>(), 0);
  const int volume = loud["suggested_volume"];
  EXPECT_LT(volume, 400);
  EXPECT_GT(volume, 256);  // 30720 at 256 is below the limit
  const json quiet =
      json::parse(check({"loud.mod"}, {"--volume", std::to_string(volume), "--json"}, dir).out)[0];
  EXPECT_EQ(quiet["clipped_values"], 0);
  ASSERT_EQ(run_modhost({"render", "loud.mod", "--volume", std::to_string(volume), "-o", "l.raw"},
                        dir.path()).status, 0);
  for (int16_t v : raw_pcm(read_file(dir.file("l.raw")))) ASSERT_LT(std::abs(v), 32765);
  // The sound is rendered with the channels asked for.
  const json solo = json::parse(check({"loud.mod"}, {"--volume", "400", "--solo", "1", "--json"}, dir).out)[0];
  EXPECT_EQ(solo["clipped_values"], 0);
  EXPECT_EQ(check({"loud.mod"}, {"--mute", "5"}, dir).status, 2);
}

TEST(ModhostCheck, RealSongsNeverCrashIt) {
  temp_folder dir;
  std::vector<std::string> files;
  for (const char* name : {"PTInstrVolume.mod", "PatternJump.mod", "PortaTarget.mod", "TempoChange.mod",
                           "bad-loop.mod", "bad-truncated-header.mod", "flowerpower.mod",
                           "octalyser-cd61.mod", "ode2ptk.mod", "ponylips.mod", "ptoffset.mod",
                           "six-channel-header-only.mod"}) {
    if (!shared_module(name).empty()) files.push_back(shared_module(name));
  }
  if (files.empty()) GTEST_SKIP() << "no shared modules folder";
  for (const std::string& f : files) {
    run_result r = check({f}, {"--json", "--verbose"}, dir);
    EXPECT_FALSE(r.signalled) << f << ": " << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << f << ": " << r.err;
    if (r.status == 0) {
      EXPECT_EQ(json::parse(r.out).size(), 1u) << f;
    }
  }
}

// The README's walk-through, run as written in a folder that holds what it
// names: each block of commands prints the block of output after it.
TEST(ModhostCheck, ReadmeWalkThroughWorksAsWritten) {
  const std::string source = MODTRACKER_SOURCE_DIR;
  std::ifstream readme(source + "/README.md");
  ASSERT_TRUE(readme) << "no README.md";
  std::vector<std::string> blocks;
  bool inside = false;
  bool in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("#", 0) == 0) inside = line == "### A walk-through";
    if (!inside) continue;
    if (line.rfind("    ", 0) == 0) {
      if (!in_block) blocks.emplace_back();
      blocks.back() += line.substr(4) + "\n";
    }
    in_block = line.rfind("    ", 0) == 0;
  }
  ASSERT_EQ(blocks.size(), 6u) << "commands and output, three times";

  temp_folder dir;
  std::filesystem::create_directories(dir.path() / "examples");
  std::filesystem::create_directories(dir.path() / "build" / "tools" / "bin");
  std::filesystem::copy_file(source + "/examples/morning.mod", dir.file("examples/morning.mod"));
  std::filesystem::create_symlink(MODHOST_BINARY, dir.path() / "build" / "tools" / "bin" / "modhost");
  std::filesystem::create_symlink(EXAMPLE_MODULE_BINARY,
                                  dir.path() / "build" / "tools" / "bin" / "make_example_module");
  for (size_t k = 0; k < blocks.size(); k += 2) {
    run_result r = run_program("/bin/sh", {"-c", blocks[k]}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, blocks[k + 1]) << blocks[k];
  }
}

// The meter of a render: peak, values at the limit and the frame of the
// first, wherever it falls in the blocks the meter reads and over calls.
TEST(SoundLevel, CountsValuesAtTheLimitAndFindsTheFirst) {
  struct level_case {
    uint32_t frames;       // in each of two calls
    size_t first, second;  // values at +limit and -limit in the second call
  };
  for (const level_case c :
       {level_case{1, 0, 1}, {31, 61, 5}, {32, 63, 62}, {33, 64, 65}, {100, 130, 199}, {127, 253, 10},
        {128, 255, 254}, {129, 256, 257}, {300, 520, 599}}) {
    SCOPED_TRACE(c.frames);
    std::vector<int16_t> quiet(2 * c.frames, -1000);
    quiet[0] = 1200;
    std::vector<int16_t> loud = quiet;
    loud[c.first] = static_cast<int16_t>(output_limit());
    loud[c.second] = static_cast<int16_t>(-output_limit());
    sound_level level;
    add_frames(level, quiet.data(), c.frames);
    add_frames(level, loud.data(), c.frames);
    EXPECT_EQ(level.frames, 2u * c.frames);
    EXPECT_EQ(level.clipped, c.first == c.second ? 1u : 2u);
    ASSERT_TRUE(level.first_clipped_frame);
    EXPECT_EQ(*level.first_clipped_frame, c.frames + std::min(c.first, c.second) / 2);
    EXPECT_EQ(level.peak(), output_limit());
    EXPECT_EQ(level.lowest, -output_limit());
  }
  sound_level silent;
  std::vector<int16_t> zeros(200, 0);
  add_frames(silent, zeros.data(), 100);
  EXPECT_FALSE(silent.peak_dbfs());
  EXPECT_FALSE(silent.first_clipped_frame);
}

}  // namespace
