// Command lines and the small rules beside them, in process.

#include <gtest/gtest.h>

#include "options.h"
#include "sound_file.h"

namespace {

using modhost::command;
using modhost::parse_command_line;

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out{"modhost"};
  std::string w;
  for (char c : line + " ") {
    if (c == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

TEST(ModhostOptions, AcceptsEverySubcommandWithItsOptions) {
  auto o = parse_command_line(words(
      "render song.mod -o x.flac --rate 22050 --seconds 2.5 --mode pattern --order 3 "
      "--echo 4:128 --volume 300 --buffer 37 --copy8 c.raw --copy-step 3"));
  EXPECT_EQ(o.cmd, command::run);
  EXPECT_EQ(o.name, "render");
  EXPECT_EQ(o.inputs, std::vector<std::string>{"song.mod"});
  EXPECT_EQ(o.output, "x.flac");
  EXPECT_EQ(o.rate, 22050u);
  EXPECT_DOUBLE_EQ(*o.seconds, 2.5);
  EXPECT_TRUE(o.pattern_mode);
  EXPECT_EQ(*o.order, 3u);
  EXPECT_EQ(o.echo.ticks, 4);
  EXPECT_EQ(o.echo.feedback, 128);
  EXPECT_EQ(o.volume, 300u);
  EXPECT_EQ(o.buffer, 37u);
  EXPECT_EQ(o.copy8, "c.raw");
  EXPECT_EQ(o.copy_step, 3u);

  o = parse_command_line(words("render --rate=8000 song.mod"));
  EXPECT_EQ(o.rate, 8000u);
  EXPECT_EQ(o.buffer, 1024u);
  EXPECT_EQ(o.volume, 256u);
  EXPECT_FALSE(o.seconds);
  // Leading zeros are decimal, as the messages say (not octal).
  o = parse_command_line(words("render song.mod --rate 08000 --seconds 010 --order 010"));
  EXPECT_EQ(o.rate, 8000u);
  EXPECT_DOUBLE_EQ(*o.seconds, 10.0);
  EXPECT_EQ(*o.order, 10u);

  o = parse_command_line(words("info s.pdb --json"));
  EXPECT_EQ(o.name, "info");
  EXPECT_TRUE(o.json);
  o = parse_command_line(words("preview s.mod --sample 31 --note f#3"));
  EXPECT_EQ(o.sample, 31u);
  EXPECT_EQ(o.note, 3u * 12 + 6);
  o = parse_command_line(words("capture in.wav -o out.wav --start 59999"));
  EXPECT_EQ(o.capture_start, 59999u);
  EXPECT_EQ(parse_command_line(words("play s.mod --buffer 4096")).name, "play");

  o = parse_command_line(words("render s.mod --help"));
  EXPECT_EQ(o.cmd, command::help);
  EXPECT_EQ(o.name, "render");
  EXPECT_EQ(parse_command_line(words("--version")).cmd, command::version);
}

TEST(ModhostOptions, RejectsBadUsage) {
  const char* bad[] = {
      "",                                   // no subcommand
      "mix song.mod",                       // unknown subcommand
      "render",                             // no song
      "preview a.mod b.mod --sample 1",     // two songs where one is taken
      "render a.mod b.mod -o x.wav",        // one output for two songs
      "render a.mod b.mod --copy8 c.raw",
      "render a.mod --stems --copy8 c.raw",
      "render a.mod --stems -o -",
      "render s.mod --loud",                // unknown option
      "render s.mod --rate",                // value missing
      "render s.mod --rate 3999",           // out of range, both ends
      "render s.mod --rate 65536",
      "render s.mod --rate 44k",
      "render s.mod --seconds -1",
      "render s.mod --seconds 3601",
      "render s.mod --seconds nan",
      "render s.mod --mode loop",
      "render s.mod --order 128",
      "render s.mod --echo 4",
      "render s.mod --echo 0:100",
      "render s.mod --echo 256:100",
      "render s.mod --echo 4:256",
      "render s.mod --volume 4097",
      "render s.mod --loops 1001",
      "render s.mod --fade -1",
      "render s.mod --mute 0",              // channels count from 1
      "render s.mod --mute 9",
      "render s.mod --mute 1,,2",
      "render s.mod --solo two",
      "render s.mod --buffer 0",
      "render s.mod --buffer 65536",
      "render s.mod --copy-step 0 --copy8 c.raw",
      "render s.mod --copy-step 2",         // without --copy8
      "render s.mod -o x.wav --copy8 -",    // a file, not standard output
      "info s.mod --json=yes",
      "info s.mod -o x.wav",
      "preview s.mod",                      // --sample is required
      "preview s.mod --sample 0",
      "preview s.mod --sample 32",
      "preview s.mod --sample 1 --note H-2",
      "preview s.mod --sample 1 --note C-5",
      "preview s.mod --sample 1 --note E#2",
      "capture in.wav",                     // -o is required
      "capture in.wav -o o.raw --start 60000",
      "play s.mod -o x.wav",
      "play s.mod --copy8 c.raw",
  };
  for (const char* line : bad) {
    EXPECT_THROW(parse_command_line(words(line)), modhost::usage_error) << line;
  }
}

TEST(ModhostOptions, NoteNamesRoundTrip) {
  for (uint32_t n = 0; n < 60; ++n) {
    auto parsed = modhost::parse_note_name(modhost::note_name(n));
    ASSERT_TRUE(parsed) << modhost::note_name(n);
    EXPECT_EQ(*parsed, n);
  }
  EXPECT_EQ(modhost::note_name(24), "C-2");
  EXPECT_EQ(*modhost::parse_note_name("c-2"), 24u);
  EXPECT_EQ(*modhost::parse_note_name("B-4"), 59u);
}

TEST(ModhostOptions, OutputFormatByEnding) {
  using modhost::pcm_format;
  EXPECT_EQ(modhost::pcm_format_for("a.wav"), pcm_format::wav16);
  EXPECT_EQ(modhost::pcm_format_for("dir/a.WAV"), pcm_format::wav16);
  EXPECT_EQ(modhost::pcm_format_for("a.flac"), pcm_format::flac16);
  EXPECT_EQ(modhost::pcm_format_for("a.raw"), pcm_format::raw16);
  EXPECT_EQ(modhost::pcm_format_for("-"), pcm_format::stdout_raw16);
  EXPECT_THROW(modhost::pcm_format_for("a.mp3"), modhost::usage_error);
  EXPECT_THROW(modhost::pcm_format_for("wav"), modhost::usage_error);
  EXPECT_EQ(modhost::byte_format_for("c.wav"), pcm_format::wav8);
  EXPECT_EQ(modhost::byte_format_for("c.bin"), pcm_format::raw8);
}

}  // namespace
