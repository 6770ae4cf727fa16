#pragma once
// Command lines of modhost: one subcommand and the values of its options,
// range-checked. Each subcommand defines the options it takes (subcommand.h);
// the values they set are these.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace modhost {

// Bad usage: exit status 2. The message is one line without the program name.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file that cannot be used (read, understood or written): exit status 1.
// The message names the file.
struct file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the command line asks for: a subcommand run, a help text or the version.
enum class command { run, help, version };

struct echo_setting {
  int32_t ticks = 0;     // echo_ticks, 0 = no echo
  int32_t feedback = 0;  // echo_feedback in 1/256
};

// The loudest master_volume modhost sets (16 times unity gain).
constexpr uint32_t master_volume_max = 4096;

struct options {
  command cmd = command::help;
  std::string name;  // the subcommand run, or whose help was asked for ("" = the general help)

  std::vector<std::string> inputs;  // SONG ..., or IN.wav for capture; never empty
  std::string output;               // -o; empty = default
  uint32_t rate = 44100;
  std::optional<double> seconds;
  uint32_t loops = 1;            // returns to play through; 0 = until --seconds or the cap
  std::optional<double> fade;    // seconds of fade-out at the end
  bool pattern_mode = false;  // --mode pattern
  std::optional<uint32_t> order;
  echo_setting echo;
  uint32_t volume = 256;
  uint32_t buffer = 1024;
  std::string copy8;
  uint32_t copy_step = 1;

  bool force = false;    // do it anyway: replace outputs, read a module of unknown signature
  bool quiet = false;    // -q: no summary line, no progress bar
  bool verbose = false;  // -v: the layout after the summary line; check: every cell of a finding
  uint32_t mute = 0;     // --mute: bit c for channel c + 1
  uint32_t solo = 0;     // --solo: likewise; 0 = every channel
  bool stems = false;    // render --stems: one file per channel

  bool json = false;               // info --json, check --json
  bool strict = false;             // check --strict
  uint32_t sample = 0;             // preview --sample, 1..31
  uint32_t note = 24;              // preview --note, 0..59 (C-2 = 24)
  uint32_t capture_start = 0;      // capture --start
  std::string timing;              // check, fix --timing: "vblank", "cia" or "" (as guessed)
  uint32_t tracker_channels = 0;   // check --channels: 4 or 8 for a "M.K." file; 0: as trackers read it
  bool dry_run = false;            // fix --dry-run
  std::optional<uint32_t> jobs;    // -j: songs at once (check, render, fix, info); none = a processor each

  const std::string& input() const { return inputs.front(); }
};

// -o names a folder (every song's default name in it) when it ends in '/'.
bool names_folder(const std::string& output);

// The channels --mute and --solo silence in a song of num_channels (bit c for
// channel c + 1). A channel the song does not have: usage_error.
uint32_t muted_channels(const options& o, uint32_t num_channels);

// Parses argv (argv[0] is the program). Throws usage_error.
options parse_command_line(const std::vector<std::string>& args);

// "C-2", "C#2", "c#2": octave 0..4, note index octave * 12 + semitone, 0..59.
std::optional<uint32_t> parse_note_name(const std::string& text);
std::string note_name(uint32_t note);

// Text of `modhost --help` or `modhost SUBCOMMAND --help`: every option of
// the subcommand with its default, made from the parser's own definitions.
std::string help_text(const std::string& topic);
std::string version_text();

}  // namespace modhost
