// modhost run as a program: every subcommand's main path, the output
// formats, call-size independence, play against render, and bad input.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

using namespace testing_support;

// Declares the path as a constant in the test itself and returns from the test when the module is
// absent. It expands to two statements, so it belongs at the top level of a test body, before any
// work is done.
#define REQUIRE_MODULE(var, name)                                          \
  const std::string var = shared_module(name);                             \
  if (var.empty()) GTEST_SKIP() << "no shared modules folder for " << name

// A short song of our own: one pattern of plain notes on two channels.
std::vector<uint8_t> small_song(const std::vector<uint8_t>& orders = {0}) {
  module_builder m(4, 0);
  // The highest order entry decides how many patterns are made, so that every entry names an
  // existing one: {0, 1} gives two. An empty list still gets one pattern, as there is no maximum
  // to read.
  int patterns = orders.empty() ? 1 : *std::max_element(orders.begin(), orders.end()) + 1;
  for (int p = 0; p < patterns; ++p) m.add_pattern();
  m.orders(orders);
  m.sample(1, square("square", 2000, 64, 0, 2000));
  m.sample(2, square("@C", 1200, 40));
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; row += 8) {
      // The period falls by 4 with each pattern, 428 then 424, so patterns played in the wrong
      // order give other samples. The second channel sounds halfway between the notes of the
      // first.
      m.cell(p, row, 0, 1, 428 - 4 * p, 0, 0);
      m.cell(p, row + 4, 1, 2, 339, 0, 0);
    }
  }
  return m.bytes();
}

// Holds for a single complete line with the tool's prefix; an empty text, a missing line end or a
// second line all fail.
bool one_line(const std::string& s) {
  return !s.empty() && s.back() == '\n' && std::count(s.begin(), s.end(), '\n') == 1 &&
         s.rfind("modhost: ", 0) == 0;
}

TEST(ModhostTool, EveryOutputFormatCarriesTheSamePcm) {
  REQUIRE_MODULE(song, "flowerpower.mod");
  temp_folder dir;
  for (const char* out : {"a.wav", "a.raw", "a.flac"}) {
    run_result r = run_modhost({"render", song, "--seconds", "1.5", "-o", out}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The summary must begin with the output name as it was given, followed by the length: 1.5
    // seconds read as 0:01.500.
    EXPECT_EQ(r.err.rfind(std::string(out) + "  0:01.500  peak ", 0), 0u) << r.err;
  }
  run_result piped = run_modhost({"render", song, "--seconds", "1.5", "-o", "-"}, dir.path());
  ASSERT_EQ(piped.status, 0) << piped.err;

  int channels = 0, rate = 0;
  std::vector<int16_t> wav = read_pcm(dir.file("a.wav"), &channels, &rate);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 44100);
  // 1.5 s at 44100 Hz is 66150 frames, each with a left and a right value.
  EXPECT_EQ(wav.size(), 2u * 66150);
  // The comparisons below would also hold for files full of silence, so the WAV has to contain
  // sound before it serves as the reference.
  EXPECT_TRUE(std::any_of(wav.begin(), wav.end(), [](int16_t v) { return v != 0; }));
  EXPECT_EQ(raw_pcm(read_file(dir.file("a.raw"))), wav);
  EXPECT_EQ(read_pcm(dir.file("a.flac")), wav);
  EXPECT_EQ(raw_pcm(std::vector<uint8_t>(piped.out.begin(), piped.out.end())), wav);
  // Nothing else is left in the folder: the temporary names were renamed.
  auto names = dir.names();
  // The folder lists its files in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.flac", "a.raw", "a.wav"}));

  // The default name: the song's own, with .wav, beside the song (here a
  // folder below the current one, where a glob of songs would find it).
  ASSERT_EQ(mkdir(dir.file("songs").c_str(), 0755), 0);
  write_file(dir.file("songs/flower.mod"), read_file(song));
  ASSERT_EQ(run_modhost({"render", "songs/flower.mod", "--seconds", "0.1", "--rate", "22050"}, dir.path()).status, 0);
  std::vector<int16_t> low = read_pcm(dir.file("songs/flower.wav"), nullptr, &rate);
  EXPECT_EQ(rate, 22050);
  // 0.1 s at 22050 Hz is 2205 frames, so --rate changes the number of frames and not just the rate
  // noted in the header.
  EXPECT_EQ(low.size(), 2u * 2205);
  EXPECT_FALSE(std::filesystem::exists(dir.file("flower.wav")));
}

// Standard output takes the samples in pieces, the first few from the
// render's own thread and the rest from a thread of their own: a long
// render comes out whole and in order, as in a file.
TEST(ModhostTool, StandardOutputCarriesLongRendersWhole) {
  REQUIRE_MODULE(song, "flowerpower.mod");
  temp_folder dir;
  ASSERT_EQ(run_modhost({"render", song, "--seconds", "12.3", "-o", "a.raw", "-q"}, dir.path()).status, 0);
  const std::vector<uint8_t> raw = read_file(dir.file("a.raw"));
  // 12.3 s at 44100 Hz is 542430 frames of 4 bytes, 2169720 bytes in all. That is more than twice
  // the file size limit used further down, so the limited run must hit it midway.
  ASSERT_EQ(raw.size(), 4u * 542430);
  run_result out = run_modhost({"render", song, "--seconds", "12.3", "-o", "-", "-q"}, dir.path());
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(std::vector<uint8_t>(out.out.begin(), out.out.end()) == raw);

  // A write that fails once the thread has taken over (a file size limit of
  // 1 MB, beyond the first pieces) fails the run with one line.
  run_options limited;
  limited.stdout_path = dir.file("limited.raw");
  // The file has to exist beforehand, because run_program opens stdout_path without creating it.
  write_file(limited.stdout_path, {});
  limited.file_size_limit = 1u << 20;
  run_result r = run_modhost({"render", song, "--seconds", "12.3", "-o", "-", "-q"}, dir.path(), limited);
  // A write beyond the limit raises SIGXFSZ, and run_program starts the tool with that signal at
  // its default, which ends a process. Status 1 with a message therefore shows that the tool deals
  // with the signal itself and sees the failed write.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "modhost: standard output: cannot write: File too large\n");
  const std::vector<uint8_t> part = read_file(dir.file("limited.raw"));
  // What was written up to the limit stays in the file, exactly 1048576 bytes, and must be the
  // beginning of the full render.
  ASSERT_EQ(part.size(), size_t{1} << 20);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), raw.begin()));
}

// Each song is rendered with calls of 1, 37, 1024 and 4096 frames, and all four results must be
// the same bytes. The sizes range from a single frame, through one that divides evenly into
// neither of the larger two, to a call of many frames.
TEST(ModhostTool, CallSizeDoesNotChangeTheRender) {
  REQUIRE_MODULE(song, "ode2ptk.mod");
  REQUIRE_MODULE(tempo, "TempoChange.mod");
  temp_folder dir;
  write_file(dir.file("small.mod"), small_song({0, 1}));
  struct job {
    std::string song;
    std::vector<std::string> extra;
  } jobs[] = {
      {song, {"--seconds", "3"}},
      {tempo, {}},                  // tempo changes inside calls, to the end
      {dir.file("small.mod"), {}},  // to its end, by the end rule
  };
  for (const auto& j : jobs) {
    std::vector<uint8_t> first;
    for (const char* buffer : {"1", "37", "1024", "4096"}) {
      // Every run writes to the same b.raw, so its bytes are read back before the next run
      // replaces them.
      std::vector<std::string> args{"render", j.song, "-o", "b.raw", "--buffer", buffer, "--force"};
      args.insert(args.end(), j.extra.begin(), j.extra.end());
      run_result r = run_modhost(args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<uint8_t> bytes = read_file(dir.file("b.raw"));
      ASSERT_FALSE(bytes.empty());
      // The first buffer size sets the reference. The assertion above rules out an empty result,
      // so this branch is taken once per song.
      if (first.empty()) {
        first = bytes;
      } else {
        EXPECT_EQ(bytes, first) << j.song << " with --buffer " << buffer;
      }
    }
  }
}

// SDL's disk driver writes to a file what a sound card would have received, which lets play be
// compared with render byte by byte. Both commands get the same options, except for the output
// name and --force.
TEST(ModhostTool, PlayThroughTheDiskDriverEqualsRender) {
  temp_folder dir;
  write_file(dir.file("small.mod"), small_song());
  const std::vector<std::vector<std::string>> option_sets = {
      {"--seconds", "1.25", "--buffer", "500"},
      {"--echo", "3:100"},  // to the end, then the echo tail
  };
  for (const auto& extra : option_sets) {
    std::vector<std::string> render{"render", "small.mod", "-o", "r.raw"};
    std::vector<std::string> play{"play", "small.mod"};
    render.insert(render.end(), extra.begin(), extra.end());
    play.insert(play.end(), extra.begin(), extra.end());
    render.push_back("--force");
    ASSERT_EQ(run_modhost(render, dir.path()).status, 0);
    // The delay of 0 keeps the driver from pacing its writes, so the test need not last as long as
    // the song.
    run_result r = run_modhost(play, dir.path(),
                               {{"SDL_AUDIODRIVER", "disk"},
                                {"SDL_DISKAUDIOFILE", dir.file("disk.raw")},
                                {"SDL_DISKAUDIODELAY", "0"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<uint8_t> rendered = read_file(dir.file("r.raw"));
    std::vector<uint8_t> played = read_file(dir.file("disk.raw"));
    // Until the device is unpaused SDL's audio thread writes silence of its
    // own, for as long as the machine takes to get there: the render may
    // start after some leading zeros, never later than its first sound.
    const auto is_zero = [](uint8_t b) { return b == 0; };
    // Counts the zero bytes before the first sound; for data that is all zeros this is its whole
    // length.
    const auto lead = [&](const std::vector<uint8_t>& v) {
      return std::find_if_not(v.begin(), v.end(), is_zero) - v.begin();
    };
    // The render may begin with silence of its own, so the two leads are subtracted: with first
    // sounds at bytes 5000 and 1000, the song starts at byte 4000 of the played file. A negative
    // result would mean that play lost the beginning.
    const std::ptrdiff_t shift = lead(played) - lead(rendered);
    ASSERT_GE(shift, 0);
    // This has to hold before the comparison, which reads rendered.size() bytes from the shifted
    // start and does not look for the end of the played data.
    ASSERT_GE(played.size(), rendered.size() + static_cast<size_t>(shift));
    const auto start = played.begin() + shift;
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), start));
    // After the song the device hears silence only.
    EXPECT_TRUE(std::all_of(start + static_cast<std::ptrdiff_t>(rendered.size()), played.end(), is_zero));
  }
}

TEST(ModhostTool, SongDatabaseRendersLikeItsModule) {
  REQUIRE_MODULE(song, "ponylips.mod");
  if (std::string(MOD2PDB_BINARY).empty()) GTEST_SKIP() << "mod2pdb is not built";
  temp_folder dir;
  std::filesystem::copy_file(song, dir.file("pony.mod"));
  // mod2pdb runs in the folder without arguments. Its exit status is not looked at, only that no
  // signal ended it; whether it worked is decided by the database found below.
  ASSERT_NE(run_program(MOD2PDB_BINARY, {}, dir.path()).signalled, true);
  std::string database;
  // The folder held just pony.mod, so any other name is what mod2pdb wrote, whatever it chose to
  // call it.
  for (const auto& n : dir.names()) {
    if (n != "pony.mod") database = n;
  }
  ASSERT_FALSE(database.empty()) << "mod2pdb wrote no database";
  for (const char* name : {"pony.mod", database.c_str()}) {
    std::string out = std::string(name) + ".raw";
    ASSERT_EQ(run_modhost({"render", name, "--seconds", "2", "-o", out}, dir.path()).status, 0);
  }
  // Both outputs carry the full input name, extension included, so the second render does not
  // replace the first.
  EXPECT_EQ(read_file(dir.file("pony.mod.raw")), read_file(dir.file(database + ".raw")));
  run_result a = run_modhost({"info", "pony.mod"}, dir.path());
  run_result b = run_modhost({"info", database}, dir.path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find("song database"), std::string::npos);
  // Everything after the source line is the same song, up to the findings:
  // the module's bytes beyond its announced data stay behind.
  auto song_part = [](const std::string& out) {
    // Cuts from "Channels:" to the last line end before the word " finding", which leaves out the
    // source line above and the count of findings below. Should "Channels:" be missing, substr
    // throws and the test fails.
    size_t from = out.find("Channels:");
    return out.substr(from, out.rfind('\n', out.find(" finding")) - from);
  };
  EXPECT_EQ(song_part(a.out), song_part(b.out));
}

TEST(ModhostTool, InfoDescribesTheSongAndAgreesWithRender) {
  temp_folder dir;
  module_builder m(4, 0);
  m.add_pattern();
  m.add_pattern();
  // Three orders over two patterns keep the song length and the pattern count apart in the checks
  // below.
  m.orders({1, 0, 1});
  m.sample(1, square("@SCx@D", 1000, 70, 100, 400, 5));  // volume above 64 is held at 64
  std::string named = "echo sample";
  // Padding to 21 characters puts the space added next at index 21, the last of the 22 bytes of a
  // sample name.
  named.resize(21, ' ');
  named += ' ';  // byte 21 a space: full echo level
  m.sample(2, square(named, 64));
  // Effect 15 with parameter 3 is the F03 counted among the findings below.
  m.cell(0, 0, 0, 1, 428, 15, 3);
  write_file(dir.file("made.mod"), m.bytes());

  run_result text = run_modhost({"info", "made.mod"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("song test"), std::string::npos);
  EXPECT_NE(text.out.find("Channels:    4"), std::string::npos);
  EXPECT_NE(text.out.find("Orders:      1 0 1"), std::string::npos);

  // Two samples that set something, and F03 with nothing else: two findings.
  EXPECT_NE(text.out.find("\n2 findings: modhost check made.mod\n"), std::string::npos) << text.out;

  run_result json = run_modhost({"info", "made.mod", "--json"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  const auto all = nlohmann::json::parse(json.out);
  ASSERT_TRUE(all.is_array() && all.size() == 1u) << json.out;  // an array for one song too
  const auto& info = all[0];
  EXPECT_EQ(info["file"], "made.mod");
  EXPECT_TRUE(info["error"].is_null());
  EXPECT_EQ(info["title"], "song test");
  EXPECT_EQ(info["channels"], 4);
  EXPECT_EQ(info["song_length"], 3);
  EXPECT_EQ(info["orders"], nlohmann::json({1, 0, 1}));
  EXPECT_EQ(info["patterns"], 2);
  EXPECT_EQ(info["findings"], 2);
  // All 31 sample slots are listed although two are filled, so a sample's index is its number less
  // one.
  ASSERT_EQ(info["samples"].size(), 31u);
  // The whole object is compared, so a missing, added or renamed key fails as well as a wrong
  // value. The volume given as 70 is expected as 64, and of the name "@SCx@D" the letters S and C
  // alone count as directives.
  EXPECT_EQ(info["samples"][0], nlohmann::json::parse(R"({"number": 1, "name": "@SCx@D", "length": 1000,
      "loop_start": 100, "loop_length": 400, "finetune": 5, "volume": 64, "directives": "SC",
      "echo_level": 0})"));
  EXPECT_EQ(info["samples"][1]["echo_level"], 32);

  // The duration is the render's length by the same end rule.
  ASSERT_EQ(run_modhost({"render", "made.mod", "-o", "m.raw"}, dir.path()).status, 0);
  // A frame in the raw file is two 16-bit values, 4 bytes. The file is rendered without --seconds,
  // so that its length comes from the end rule.
  double frames = static_cast<double>(read_file(dir.file("m.raw")).size() / 4);
  double seconds = info["duration_seconds"];
  // Half a millisecond is about 22 frames at this rate, enough for a duration rounded to
  // milliseconds.
  EXPECT_NEAR(seconds, frames / 44100.0, 0.0005);
}

TEST(ModhostTool, PreviewPlaysOneSampleAlone) {
  temp_folder dir;
  module_builder m(4, 0);
  m.add_pattern();
  m.sample(1, square("once", 1000, 64));
  m.sample(2, square("looped", 1000, 32, 0, 1000));
  write_file(dir.file("p.mod"), m.bytes());

  run_result r = run_modhost({"preview", "p.mod", "--sample", "1", "--note", "C-2", "-o", "a.raw"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Unlooped: until the voice runs off the end at C-2 (period 428).
  uint64_t step_base = 3546895ull * 65536 / 44100;
  // The step is how far the voice moves through the sample per output frame, in units of 1/65536
  // byte. Here 5270959 / 428 gives 12315, about 0.19 byte per frame.
  uint64_t step = step_base / 428;
  // Rounds up, because a frame that starts within the sample is still played: 65536000 / 12315 is
  // 5321.6 and gives 5322 frames.
  uint64_t frames = (1000ull * 65536 + step - 1) / step;
  std::vector<int16_t> once = raw_pcm(read_file(dir.file("a.raw")));
  ASSERT_EQ(once.size(), 2 * frames);
  bool centred = true, sounding = false;
  for (size_t i = 0; i < once.size(); i += 2) {
    // Left must equal right in every frame, unlike in a song, where channels may lie to one side.
    centred = centred && once[i] == once[i + 1];
    sounding = sounding || once[i] != 0;
  }
  EXPECT_TRUE(centred);
  EXPECT_TRUE(sounding);

  // Looped: two seconds unless asked; an octave up plays the sample faster.
  ASSERT_EQ(run_modhost({"preview", "p.mod", "--sample", "2", "-o", "b.wav"}, dir.path()).status, 0);
  // Two seconds at 44100 Hz are 88200 frames.
  EXPECT_EQ(read_pcm(dir.file("b.wav")).size(), 2u * 88200);
  ASSERT_EQ(run_modhost({"preview", "p.mod", "--sample", "1", "--note", "C-3", "-o", "c.raw"},
                        dir.path()).status, 0);
  // An octave up doubles the step, so about half the frames are left. The 8 bytes allow two frames
  // for rounding: 2661 frames make 10644 bytes, below the bound of 10652.
  EXPECT_LT(read_file(dir.file("c.raw")).size(), 4 * frames / 2 + 8);
  ASSERT_EQ(run_modhost({"preview", "p.mod", "--sample", "1", "--seconds", "0.5"}, dir.path()).status, 0);
  // With --seconds the output lasts the full half second, 22050 frames, although the sample itself
  // ends after 5322. Without -o the name is made from the song's and the sample's number.
  EXPECT_EQ(read_pcm(dir.file("p-s1.wav")).size(), 2u * 22050);

  // Sample 3 was never filled, so there is nothing to play: one line, status 1 and no output file.
  run_result empty = run_modhost({"preview", "p.mod", "--sample", "3", "-o", "e.wav"}, dir.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(one_line(empty.err)) << empty.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("e.wav")));
}

TEST(ModhostTool, CaptureKeepsTheHighByteOfEveryValue) {
  temp_folder dir;
  // A 16-bit mono WAV written by hand: 3000 values.
  std::vector<int16_t> values(3000);
  for (size_t i = 0; i < values.size(); ++i) {
    // The wave runs from about -30005 to 29995, within 16 bits, and covers both signs, so a wrong
    // treatment of negative values shows.
    values[i] = static_cast<int16_t>(std::lround(30000 * std::sin(static_cast<double>(i) / 7)) - 5);
  }
  // Builds the file byte by byte instead of with libsndfile, so that the input does not depend on
  // the library the tool reads it with.
  auto wav_bytes = [](const std::vector<int16_t>& v, uint16_t channels) {
    std::vector<uint8_t> b;
    auto put32 = [&](uint32_t x) { for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(x >> (8 * k))); };
    auto put16 = [&](uint32_t x) { for (int k = 0; k < 2; ++k) b.push_back(static_cast<uint8_t>(x >> (8 * k))); };
    uint32_t data = static_cast<uint32_t>(v.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes of tag and size: 4 for WAVE, 24 for the format
    // chunk and 8 for the data chunk's head make 36. For 3000 mono values the data is 6000 bytes
    // and this field is 6036.
    put32(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The format chunk: 16 bytes long, type 1 for plain PCM, then channels, frame rate and bytes
    // per second. The next line adds the bytes per frame and the bits per value.
    put32(16); put16(1); put16(channels); put32(22050); put32(22050u * 2 * channels);
    put16(2u * channels); put16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(data);
    for (int16_t x : v) put16(static_cast<uint16_t>(x));
    return b;
  };
  write_file(dir.file("in.wav"), wav_bytes(values, 1));

  run_result r = run_modhost({"capture", "in.wav", "-o", "c.raw"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<uint8_t> raw = read_file(dir.file("c.raw"));
  ASSERT_EQ(raw.size(), values.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // The shift rounds down, also below zero: -5 becomes -1, not 0. A conversion that divides by
    // 256 would fail here.
    ASSERT_EQ(static_cast<int8_t>(raw[i]), static_cast<int8_t>(values[i] >> 8)) << i;
  }

  // Starting near the end: only the ten bytes that fit.
  ASSERT_EQ(run_modhost({"capture", "in.wav", "-o", "d.wav", "--start", "59990"}, dir.path()).status, 0);
  int channels = 0, rate = 0;
  std::vector<int16_t> eight = read_pcm(dir.file("d.wav"), &channels, &rate);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 22050);
  // A start of 59990 leaves 10 of the 60000 bytes.
  ASSERT_EQ(eight.size(), 10u);
  // The 8-bit file read as 16-bit values has the kept byte on top and zeros below. The comparison
  // begins at values[0]: --start moves the place the recording goes to, not where the input is
  // read from.
  for (size_t i = 0; i < eight.size(); ++i) EXPECT_EQ(eight[i], (values[i] >> 8) * 256) << i;

  // A long recording fills the 60000 bytes and no more.
  write_file(dir.file("long.wav"), wav_bytes(std::vector<int16_t>(70000, 0x1234), 1));
  ASSERT_EQ(run_modhost({"capture", "long.wav", "-o", "l.raw"}, dir.path()).status, 0);
  // Of the 70000 values 60000 are kept, each as its high byte 0x12.
  EXPECT_EQ(read_file(dir.file("l.raw")), std::vector<uint8_t>(60000, 0x12));

  write_file(dir.file("stereo.wav"), wav_bytes(values, 2));
  // The same 3000 values, now declared as 1500 stereo frames, must be refused with the file named
  // and no output left.
  run_result bad = run_modhost({"capture", "stereo.wav", "-o", "s.raw"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("stereo.wav"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.raw")));
}

TEST(ModhostTool, RenderCopyHoldsTheEnginesEightBitMix) {
  REQUIRE_MODULE(song, "ode2ptk.mod");
  temp_folder dir;
  struct job {
    const char* seconds;
    const char* step;
    const char* buffer;
  } jobs[] = {{"2", "1", "1024"}, {"0.5", "3", "1000"}};
  for (const auto& j : jobs) {
    // One run writes both the 16-bit mix and the 8-bit copy, so the expected copy can be worked
    // out from the mix of that same run.
    ASSERT_EQ(run_modhost({"render", song, "--seconds", j.seconds, "-o", "m.raw", "--copy8", "c.raw",
                           "--copy-step", j.step, "--buffer", j.buffer, "--force"},
                          dir.path()).status, 0);
    std::vector<int16_t> pcm = raw_pcm(read_file(dir.file("m.raw")));
    std::vector<uint8_t> copy = read_file(dir.file("c.raw"));
    // Every step-th frame of each call, the stride starting again each call.
    std::vector<uint8_t> expect;
    size_t frames = pcm.size() / 2, step = std::stoul(j.step), buffer = std::stoul(j.buffer);
    // The outer loop walks the render's calls, the last of them shorter when the length is no
    // multiple of the buffer. Since f starts at 0 in each call, the first frame of a call is
    // copied even where 1000 is no multiple of the step 3.
    for (size_t call = 0; call < frames; call += buffer) {
      for (size_t f = 0; f < std::min(buffer, frames - call); f += step) {
        // The copy ends at 60001 bytes. The first job reaches that, with 88200 frames at step 1;
        // the break leaves the inner loop, and later calls stop here at once.
        if (expect.size() == 60001) break;
        size_t i = 2 * (call + f);
        // Each side is shifted before the sum, so each lies between -64 and 63 and the sum fits a
        // signed byte. Two values of 25600 give 50 + 50 = 100; adding first and shifting
        // afterwards could round differently.
        expect.push_back(static_cast<uint8_t>((pcm[i] >> 9) + (pcm[i + 1] >> 9)));
      }
    }
    EXPECT_EQ(copy, expect) << "step " << j.step;
  }
  // 0.5 s in 22 calls of 1000 frames (334 bytes each) and one of 50 (17).
  EXPECT_EQ(read_file(dir.file("c.raw")).size(), 22u * 334 + 17);
}

TEST(ModhostTool, BadInputIsOneLineAndLeavesNoOutput) {
  temp_folder dir;
  write_file(dir.file("zeros.mod"), std::vector<uint8_t>(2000, 0));  // song length 0
  std::vector<uint8_t> cut = small_song();
  // 1000 bytes end before the 1084-byte header of a 31-sample module is complete.
  cut.resize(1000);
  write_file(dir.file("cut.mod"), cut);
  // A song database whose records lie beyond the end of the file.
  std::vector<uint8_t> db(78 + 34 * 8 + 2, 0);
  // The bytes are those of a Palm database: the name at 0, the type at 60, the low byte of the
  // record count at 77 and 8 bytes per record from 78 on.
  std::memcpy(db.data(), "broken", 6);
  std::memcpy(db.data() + 60, "MOD ", 4);
  db[77] = 34;
  for (int i = 0; i < 34; ++i) {
    // The whole file is 352 bytes long, so even the first record, at 400000, lies far outside it.
    // The list itself is complete, which separates this case from the next one.
    uint32_t offset = 400000u + static_cast<uint32_t>(i) * 1000u;
    test_support::put_be32(db, static_cast<size_t>(78 + 8 * i), offset);
  }
  write_file(dir.file("broken.pdb"), db);
  std::vector<uint8_t> short_db = db;
  // 200 entries of 8 bytes would need 1600 bytes after byte 78.
  short_db[77] = 200;  // a record list longer than the file
  write_file(dir.file("list.pdb"), short_db);
  write_file(dir.file("ok.mod"), small_song());
  std::filesystem::create_directory(dir.file("folder.wav"));
  // Taken once every input is in place, so that a later difference can only come from the tool.
  std::vector<std::string> before = dir.names();

  // Status 1 stands for a file that cannot be read or written, status 2 for a command line that is
  // wrong in itself. The song has a single order, number 0, so --order 1 is out of range. In the
  // --copy8 row the good x.wav must not be left behind either when the second output fails.
  struct row {
    std::vector<std::string> args;
    int status;
    std::string named;  // must appear in the message
  } rows[] = {
      {{"render", "zeros.mod", "-o", "x.wav"}, 1, "zeros.mod"},
      {{"render", "cut.mod", "-o", "x.wav"}, 1, "cut.mod"},
      {{"render", "broken.pdb", "-o", "x.wav"}, 1, "broken.pdb"},
      {{"info", "list.pdb"}, 1, "list.pdb"},
      {{"info", "absent.mod"}, 1, "absent.mod"},
      {{"render", "ok.mod", "-o", "no/such/x.wav"}, 1, "no/such/x.wav"},
      {{"render", "ok.mod", "-o", "folder.wav"}, 1, "folder.wav"},
      {{"render", "ok.mod", "-o", "x.wav", "--copy8", "no/such/c.raw"}, 1, "no/such/c.raw"},
      {{"render", "ok.mod", "-o", "x.mp3"}, 2, "x.mp3"},
      {{"render", "ok.mod", "-o", "x.wav", "--rate", "100"}, 2, "--rate"},
      {{"render", "ok.mod", "-o", "x.wav", "--order", "1"}, 2, "--order"},
      {{"render", "ok.mod", "-o", "x.wav", "--buffer", "0"}, 2, "--buffer"},
      {{"preview", "ok.mod", "--sample", "40"}, 2, "--sample"},
      {{"capture", "ok.mod", "-o", "c.raw"}, 1, "ok.mod"},
      {{"frobnicate"}, 2, "frobnicate"},
  };
  for (const auto& r : rows) {
    run_result got = run_modhost(r.args, dir.path());
    std::string line = r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : "");
    EXPECT_EQ(got.status, r.status) << line << ": " << got.err;
    EXPECT_TRUE(one_line(got.err)) << line << ": " << got.err;
    EXPECT_NE(got.err.find(r.named), std::string::npos) << line << ": " << got.err;
    EXPECT_EQ(got.out, "") << line;
    // The count is checked after every row, so the message names the command that left a file.
    EXPECT_EQ(dir.names().size(), before.size()) << line << " left a file behind";
  }
}

TEST(ModhostTool, ProgressBarOnlyWhenStandardErrorIsATerminal) {
  temp_folder dir;
  write_file(dir.file("small.mod"), small_song({0, 1, 2, 3}));
  run_options terminal;
  terminal.stderr_terminal = true;
  // With the pseudo-terminal, run_program returns in err what the tool wrote to that terminal.
  run_result shown = run_modhost({"render", "small.mod", "-o", "a.wav"}, dir.path(), terminal);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("rendered"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("order "), std::string::npos) << shown.err;
  EXPECT_EQ(shown.out, "");
  // Raw PCM on standard output, or standard error not a terminal: no bar,
  // the summary line only; -q: not even that.
  const auto no_bar = [](const std::string& err) {
    // The bar is known by the word "rendered"; the summary must be the one line that remains.
    return err.find("rendered") == std::string::npos && std::count(err.begin(), err.end(), '\n') == 1;
  };
  run_result piped = run_modhost({"render", "small.mod", "-o", "-", "--seconds", "1"}, dir.path(), terminal);
  EXPECT_TRUE(no_bar(piped.err)) << piped.err;
  std::string plain = run_modhost({"render", "small.mod", "-o", "b.wav"}, dir.path()).err;
  EXPECT_TRUE(no_bar(plain)) << plain;
  // Quiet wins over the terminal: neither the bar nor the summary appears.
  EXPECT_EQ(run_modhost({"render", "small.mod", "-o", "c.wav", "-q"}, dir.path(), terminal).err, "");
}

TEST(ModhostTool, InterruptedRenderLeavesNothingBehind) {
  temp_folder dir;
  write_file(dir.file("small.mod"), small_song());
  // Every signal that ends the process and may come from outside it
  // (SIGXFSZ does not: a file size limit fails that song's write, see the
  // fault tests).
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) {
    run_options how;
    // The signal comes after 300 ms, and an hour of sound is asked for so that the render is still
    // at work then.
    how.terminate_after_ms = 300;
    how.terminate_signal = sig;
    run_result r = run_modhost({"render", "small.mod", "--seconds", "3600", "-o", "long.wav"}, dir.path(), how);
    // The process must end by the signal itself. A tool that cleans up and then exits with 128 + n
    // would give the same status, but not this flag.
    EXPECT_TRUE(r.signalled) << strsignal(sig);
    EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
    // Neither long.wav nor a temporary name for it may remain. The folder is used again for the
    // next signal, so anything left behind would fail the later rounds too.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"small.mod"}) << strsignal(sig);
  }
  // The one signal that cannot be caught is named in the help.
  EXPECT_NE(run_modhost({"render", "--help"}, dir.path()).out.find("SIGKILL"), std::string::npos);
}

TEST(ModhostTool, HelpAndVersionGoToStandardOutput) {
  temp_folder dir;
  for (const char* sub : {"render", "info", "check", "preview", "capture", "play"}) {
    run_result r = run_modhost({sub, "--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("modhost ") + sub), std::string::npos) << sub;
    EXPECT_EQ(r.err, "");
  }
  // Every option with its default, from the parser's own definitions.
  run_result render = run_modhost({"render", "--help"}, dir.path());
  for (const char* line : {"  --loops N            play through", "  --rate HZ            output rate",
                           "(default: 44100)", "(default: 1024)", "  -q, --quiet", "  --force"}) {
    EXPECT_NE(render.out.find(line), std::string::npos) << line << "\n" << render.out;
  }
  run_result general = run_modhost({"--help"}, dir.path());
  EXPECT_NE(general.out.find("  render SONG...       render to a sound file"), std::string::npos) << general.out;
  run_result v = run_modhost({"--version"}, dir.path());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("modhost ", 0), 0u);
  // No subcommand at all is an error in the command line: one line on standard error and status 2,
  // unlike --help, which succeeds.
  run_result none = run_modhost({}, dir.path());
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(one_line(none.err));
}

// Real files that are broken, and mutations of good ones: the tool answers
// with 0 or 1 and never crashes (the sanitizer build runs the same test).
TEST(ModhostTool, BrokenAndMutatedFilesNeverCrashIt) {
  std::vector<std::string> sources;
  for (const char* name : {"bad-truncated-header.mod", "six-channel-header-only.mod", "bad-loop.mod",
                           "octalyser-cd61.mod", "ptoffset.mod", "PatternJump.mod"}) {
    // Modules that are absent are passed over one by one; the test is skipped when none is there.
    if (!shared_module(name).empty()) sources.push_back(shared_module(name));
  }
  if (sources.empty()) GTEST_SKIP() << "no shared modules folder";
  temp_folder dir;
  std::vector<std::string> files;
  // The untouched originals are run too, ahead of the changed copies.
  for (const auto& s : sources) files.push_back(s);
  // A fixed seed makes the same files on every run, so a failure can be repeated from the file
  // name alone. The generator needs a seed other than 0, since shifts and exclusive ors of 0 stay
  // 0.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  // k picks both the source and the kind of change, so the 24 files take turns through the sources
  // and the four kinds.
  for (int k = 0; k < 24; ++k) {
    std::vector<uint8_t> bytes = read_file(sources[static_cast<size_t>(k) % sources.size()]);
    if (bytes.size() < 2) continue;
    switch (k % 4) {
      case 0:  // scattered bytes anywhere
        for (int i = 0; i < 40; ++i) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
        break;
      case 1:  // the fields that steer the layout
        // Bytes 950 and 951 hold the song length and the one after it, the order list takes up 952
        // to 1079, and the signature starts at 1080. The order entry to change is drawn anew for
        // each file.
        for (size_t at : {size_t{950}, size_t{951}, size_t{1080}, size_t{1081}, size_t{952 + next() % 128}}) {
          if (at < bytes.size()) bytes[at] = static_cast<uint8_t>(next());
        }
        for (int i = 0; i < 8; ++i) {
          // A sample record is 30 bytes, starting at byte 20, and its name takes the first 22.
          // This hits one of the other eight, the length, finetune, volume and loop: for the first
          // record bytes 42 to 49.
          size_t at = 20 + 30 * (next() % 31) + 22 + next() % 8;
          if (at < bytes.size()) bytes[at] = static_cast<uint8_t>(next());
        }
        break;
      case 2:  // cut short
        // The new length runs from 0 to one less than the old, so an empty file is possible.
        bytes.resize(next() % bytes.size());
        break;
      default:  // pattern cells: wild commands and parameters
        // Patterns begin at byte 1084. The size check keeps the remainder below from dividing by
        // zero when the file has nothing after its header.
        for (int i = 0; i < 200 && bytes.size() > 1084; ++i) {
          bytes[1084 + next() % (bytes.size() - 1084)] = static_cast<uint8_t>(next());
        }
        break;
    }
    std::string path = dir.file("m" + std::to_string(k) + ".mod");
    write_file(path, bytes);
    files.push_back(path);
  }
  // Song databases made by mod2pdb, broken in their record list or cut.
  if (!std::string(MOD2PDB_BINARY).empty()) {
    // A folder of its own, so that mod2pdb sees just these two modules and none of the changed
    // ones.
    temp_folder made;
    for (const char* name : {"ptoffset.mod", "PatternJump.mod"}) {
      if (!shared_module(name).empty()) std::filesystem::copy_file(shared_module(name), made.file(name));
    }
    run_program(MOD2PDB_BINARY, {}, made.path());
    int k = 0;
    for (const auto& n : made.names()) {
      // Skips the modules that lie in the same folder; the size check comes first, as the
      // subtraction would wrap round for a name shorter than four characters.
      if (n.size() < 4 || n.substr(n.size() - 4) != ".PDB") continue;
      // Each of the three kinds of damage is made twice per database, with other random values. k
      // counts on across the databases, so no file replaces an earlier one.
      for (int variant = 0; variant < 6; ++variant, ++k) {
        std::vector<uint8_t> bytes = read_file(made.file(n));
        if (variant % 3 == 0) {
          // Confines the damage to the header and the record list, 78 + 34 * 8 = 350 bytes, or to
          // the whole file when it is shorter.
          size_t list = std::min<size_t>(bytes.size(), 78 + 34 * 8);
          for (int i = 0; i < 12; ++i) bytes[next() % list] = static_cast<uint8_t>(next());
        } else if (variant % 3 == 1) {
          bytes.resize(next() % bytes.size());
        } else {
          for (int i = 0; i < 60; ++i) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
        }
        std::string path = dir.file("d" + std::to_string(k) + ".pdb");
        write_file(path, bytes);
        files.push_back(path);
      }
    }
  }
  EXPECT_GE(files.size(), sources.size() + 24);
  for (const auto& f : files) {
    for (const auto& args : {std::vector<std::string>{"info", f, "--json"},
                             std::vector<std::string>{"check", f, "--json", "--seconds", "0.3"},
                             std::vector<std::string>{"render", f, "--seconds", "0.3", "-o", "o.wav", "--force"},
                             std::vector<std::string>{"render", f, "--mode", "pattern", "--echo", "2:200",
                                                      "--seconds", "0.3", "-o", "o.wav", "--force"},
                             std::vector<std::string>{"preview", f, "--sample", "1", "--seconds", "0.1",
                                                      "-o", "o.wav", "--force"}}) {
      run_result r = run_modhost(args, dir.path());
      EXPECT_FALSE(r.signalled) << args[0] << " " << f << ": " << r.err;
      // A sanitizer's report ends the tool with status 86, set in run_modhost, and so fails here
      // even though no signal was involved.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << args[0] << " " << f << ": " << r.err;
      if (r.status != 0) {
        // Whatever the damage, a refusal must be one line in the tool's usual form.
        EXPECT_TRUE(one_line(r.err)) << f << ": " << r.err;
      }
    }
  }
}

// Notes only in channels 5 and on: a reading with fewer channels would play
// them in other rows and channels, or not at all.
std::vector<uint8_t> upper_channel_song(uint32_t channels, const std::string& signature) {
  module_builder m(channels, 1);
  m.signature(signature);
  m.sample(1, square("tone", 2000, 64, 0, 2000));
  for (uint32_t row = 0; row < 64; row += 4) {
    // Each channel gets a period of its own, 428 for index 4, 412 for index 5 and down to 380 for
    // index 7, so a channel that is dropped or swapped changes the mix.
    for (uint32_t c = 4; c < channels; ++c) m.cell(0, row, c, 1, 428 - 16 * (c - 4), 0, 0);
  }
  return m.bytes();
}

TEST(ModhostTool, SixAndEightChannelSignaturesPlayEveryChannel) {
  temp_folder dir;
  const struct {
    const char* signature;
    uint32_t channels;
    const char* reference;
  } rows[] = {{"CD61", 6, "6CHN"}, {"FA06", 6, "6CHN"}, {"OCTA", 8, "8CHN"}, {"OKTA", 8, "8CHN"},
              {"CD81", 8, "8CHN"}, {"FA08", 8, "8CHN"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.signature);
    write_file(dir.file("song.mod"), upper_channel_song(r.channels, r.signature));
    write_file(dir.file("reference.mod"), upper_channel_song(r.channels, r.reference));
    // The same cells under a four-channel signature. This render must differ, or the comparison
    // with the reference could not tell a right reading from a wrong one.
    write_file(dir.file("as_four.mod"), upper_channel_song(r.channels, "M.K."));
    for (const char* name : {"song", "reference", "as_four"}) {
      const std::string file = std::string(name) + ".mod";
      ASSERT_EQ(run_modhost({"render", file, "--seconds", "1", "-o", std::string(name) + ".raw", "--force"},
                            dir.path())
                    .status,
                0);
    }
    const std::vector<uint8_t> song = read_file(dir.file("song.raw"));
    EXPECT_EQ(song, read_file(dir.file("reference.raw")));
    EXPECT_NE(song, read_file(dir.file("as_four.raw")));
    // Two silent renders would be equal as well, so the song has to be heard.
    EXPECT_TRUE(std::any_of(song.begin(), song.end(), [](uint8_t b) { return b != 0; }));
    const run_result info = run_modhost({"info", "song.mod"}, dir.path());
    EXPECT_NE(info.out.find("Channels:    " + std::to_string(r.channels)), std::string::npos) << info.out;
  }
}

TEST(ModhostTool, UnknownSignaturesAreRefusedUnlessForced) {
  temp_folder dir;
  std::vector<uint8_t> junk(3000);
  uint32_t seed = 99;
  for (auto& b : junk) {
    // A plain generator with a fixed seed, so the junk is the same in every run; the top byte is
    // taken because the low bits of such a generator repeat quickly.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  junk[950] = 5;  // a plausible song length
  // The byte 0x91 is not printable, so the message below must show it as \x91 instead of sending
  // it to the terminal.
  std::memcpy(junk.data() + 1080, "x\x91Q-", 4);
  write_file(dir.file("junk.bin"), junk);
  module_builder flt8(4, 1);
  flt8.signature("FLT8");
  write_file(dir.file("flt8.mod"), flt8.bytes());

  const run_result refused = run_modhost({"render", "junk.bin", "-o", "j.wav"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "modhost: junk.bin: not a module: unknown signature \"x\\x91Q-\"\n");
  // The two files are the inputs junk.bin and flt8.mod.
  EXPECT_EQ(dir.names().size(), 2u) << "a refused render left a file";
  EXPECT_EQ(run_modhost({"info", "junk.bin"}, dir.path()).status, 1);

  const run_result forced = run_modhost({"render", "junk.bin", "-o", "j.wav", "--seconds", "0.5", "--force"}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  // Forced, the junk is played as a module for the full half second, 22050 frames.
  EXPECT_EQ(read_pcm(dir.file("j.wav")).size(), 2u * 22050);

  // A layout that no plain reading fits stays refused, forced or not.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "flt8.mod"},
                                               std::vector<std::string>{"info", "flt8.mod", "--force"}}) {
    const run_result r = run_modhost(args, dir.path());
    EXPECT_EQ(r.status, 1);
    // Both runs must give the same line: --force lifts the refusal of an unknown signature, but
    // not that of a known one whose layout is not supported.
    EXPECT_EQ(r.err, "modhost: flt8.mod: not a module: channels not supported: signature \"FLT8\"\n");
  }
}

TEST(ModhostTool, SongDatabaseOfAnyTypeAndCreatorRendersAlike) {
  temp_folder dir;
  const std::vector<uint8_t> module = small_song({0, 1});
  write_file(dir.file("ours.pdb"), test_support::database_of(module));
  // The same module goes into both databases, so a difference in sound can only come from the way
  // the database around it is made.
  write_file(dir.file("theirs.pdb"), test_support::database_of(module, 352, "DATA", "abcd"));
  for (const char* name : {"ours", "theirs"}) {
    const std::string file = std::string(name) + ".pdb";
    ASSERT_EQ(run_modhost({"render", file, "-o", std::string(name) + ".raw"}, dir.path()).status, 0);
    const run_result info = run_modhost({"info", file}, dir.path());
    EXPECT_NE(info.out.find("song database"), std::string::npos) << info.out;
  }
  const std::vector<uint8_t> ours = read_file(dir.file("ours.raw"));
  // read_file returns nothing for a missing file, and two missing files would compare equal.
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, read_file(dir.file("theirs.raw")));
}

}  // namespace
