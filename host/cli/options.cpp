#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace modhost {
namespace {

constexpr uint32_t rate_min = 4000;
constexpr uint32_t rate_max = 65535;  // sample_rate is a 16-bit field
constexpr double seconds_max = 3600.0;
constexpr uint32_t buffer_max = 65535;  // the engine counts frames in 16 bits
constexpr uint32_t echo_ticks_max = 255;
constexpr uint32_t echo_feedback_max = 255;
constexpr uint32_t copy_step_max = 65535;
constexpr uint32_t loops_max = 1000;
constexpr uint32_t channels_max = 8;

// "1,3": channel numbers from 1, as trackers show them, as bits from bit 0.
uint32_t parse_channels(const std::string& option, const std::string& text) {
  uint32_t bits = 0;
  size_t at = 0;
  do {
    size_t comma = text.find(',', at);
    std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    bool digits = !one.empty() && one.size() <= 2;
    for (char c : one) digits = digits && c >= '0' && c <= '9';
    if (!digits) throw usage_error(option + " wants channel numbers such as 1,3, not '" + text + "'");
    uint32_t n = static_cast<uint32_t>(std::stoul(one));
    if (n < 1 || n > channels_max) {
      throw usage_error(option + " channel " + one + " is out of range (1 to 8)");
    }
    bits |= 1u << (n - 1);
    at = comma == std::string::npos ? text.size() + 1 : comma + 1;
  } while (at <= text.size());
  return bits;
}

uint32_t parse_uint(const std::string& option, const std::string& text, uint32_t lo, uint32_t hi) {
  bool digits = !text.empty() && text.size() <= 10;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw usage_error(option + " wants a whole number, not '" + text + "'");
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v < lo || v > hi) {
    throw usage_error(option + " " + text + " is out of range (" + std::to_string(lo) + " to " +
                      std::to_string(hi) + ")");
  }
  return static_cast<uint32_t>(v);
}

double parse_seconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v)) {
    throw usage_error(option + " wants a number of seconds, not '" + text + "'");
  }
  if (v < 0.0 || v > seconds_max) {
    throw usage_error(option + " " + text + " is out of range (0 to 3600)");
  }
  return v;
}

echo_setting parse_echo(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) {
    throw usage_error("--echo wants TICKS:FEEDBACK, not '" + text + "'");
  }
  echo_setting e;
  e.ticks = static_cast<int32_t>(parse_uint("--echo ticks", text.substr(0, colon), 1, echo_ticks_max));
  e.feedback = static_cast<int32_t>(
      parse_uint("--echo feedback", text.substr(colon + 1), 0, echo_feedback_max));
  return e;
}

// One option that takes a value. The value is checked and stored by apply,
// which throws usage_error with a message of its own; shown_default is what
// the help prints as its default ("" = none).
void value_option(CLI::App& app, const std::string& names, const std::string& value_name,
                  const std::string& description, const std::string& shown_default,
                  std::function<void(const std::string&)> apply) {
  CLI::Option* opt = app.add_option_function<std::string>(names, std::move(apply), description);
  opt->type_name(value_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  if (!shown_default.empty()) opt->default_str(shown_default);
}

void flag_option(CLI::App& app, const std::string& names, const std::string& description,
                 std::function<void()> apply) {
  app.add_flag_callback(names, std::move(apply), description)->disable_flag_override()->default_str("off");
}

void output_option(CLI::App& app, options& o, const std::string& description,
                   const std::string& shown_default) {
  value_option(app, "-o,--output", "OUT", description, shown_default,
               [&o](const std::string& v) { o.output = v; });
}

// One flag for "do it anyway": replace an output that exists (without it:
// one line, and the song is skipped), read a module whose signature is not a
// well-known one. what: what it does for this subcommand.
void force_option(CLI::App& app, options& o, const std::string& what) {
  flag_option(app, "--force", "do it anyway: " + what, [&o] { o.force = true; });
}

const char* const replace_output = "replace an output that exists (without it: one line, and the song is skipped)";
const char* const unknown_signature = "read a module whose signature is not a well-known one";
const std::string replace_or_unknown = std::string(replace_output) + "; " + unknown_signature;

void quiet_option(CLI::App& app, options& o, const std::string& description) {
  flag_option(app, "-q,--quiet", description, [&o] { o.quiet = true; });
}

// The channels a render, play or check hears.
void channel_options(CLI::App& app, options& o) {
  value_option(app, "--mute", "N,...", "silence these channels (numbered from 1), echo sends included",
               "none", [&o](const std::string& v) { o.mute = parse_channels("--mute", v); });
  value_option(app, "--solo", "N,...", "silence every channel but these", "none",
               [&o](const std::string& v) { o.solo = parse_channels("--solo", v); });
}

void rate_option(CLI::App& app, options& o) {
  value_option(app, "--rate", "HZ", "output rate, 4000 to 65535", "44100",
               [&o](const std::string& v) { o.rate = parse_uint("--rate", v, rate_min, rate_max); });
}

void echo_option(CLI::App& app, options& o) {
  value_option(app, "--echo", "TICKS:FB",
               "echo of TICKS ticks (1 to 255), feedback FB/256 (0 to 255); after the song the "
               "tail rings out for TICKS ticks",
               "none", [&o](const std::string& v) { o.echo = parse_echo(v); });
}

void volume_option(CLI::App& app, options& o) {
  value_option(app, "--volume", "V", "master volume in 1/256, 0 to 4096", "256",
               [&o](const std::string& v) { o.volume = parse_uint("--volume", v, 0, master_volume_max); });
}

void buffer_option(CLI::App& app, options& o) {
  value_option(app, "--buffer", "FRAMES", "frames per engine call, 1 to 65535", "1024",
               [&o](const std::string& v) { o.buffer = parse_uint("--buffer", v, 1, buffer_max); });
}

// render and play: the song as the handheld plays it.
void song_options(CLI::App& app, options& o) {
  rate_option(app, o);
  value_option(app, "--seconds", "S", "exactly round(S x rate) frames, 0 to 3600", "to the song's end",
               [&o](const std::string& v) { o.seconds = parse_seconds("--seconds", v); });
  value_option(app, "--loops", "N",
               "play through the song's return point N times, 0 to 1000; 0: until --seconds or "
               "30 minutes",
               "1", [&o](const std::string& v) { o.loops = parse_uint("--loops", v, 0, loops_max); });
  value_option(app, "--fade", "S", "the last S seconds fade to silence, 0 to 3600", "none",
               [&o](const std::string& v) { o.fade = parse_seconds("--fade", v); });
  value_option(app, "--mode", "song|pattern", "pattern loops the starting pattern", "song",
               [&o](const std::string& v) {
                 if (v == "song") o.pattern_mode = false;
                 else if (v == "pattern") o.pattern_mode = true;
                 else throw usage_error("--mode wants song or pattern, not '" + v + "'");
               });
  value_option(app, "--order", "N", "start at order position N", "0",
               [&o](const std::string& v) { o.order = parse_uint("--order", v, 0, 127); });
  echo_option(app, o);
  volume_option(app, o);
  buffer_option(app, o);
  channel_options(app, o);
}

void define_render(CLI::App& app, options& o) {
  output_option(app, o,
                ".wav (16-bit), .flac, .raw (s16le stereo) or - for raw PCM on standard output; "
                "a name ending in / is a folder (made if missing) for every song's default name",
                "SONG's name with .wav, beside it");
  song_options(app, o);
  flag_option(app, "--stems", "one file per channel, OUT's name with .ch1, .ch2 ..., each the song "
                              "with only that channel sounding",
              [&o] { o.stems = true; });
  force_option(app, o, replace_or_unknown);
  quiet_option(app, o, "no summary line, no progress bar");
  flag_option(app, "-v,--verbose", "after each summary line, the layout: channels, rate, echo ring, "
                                   "frames rendered",
              [&o] { o.verbose = true; });
  value_option(app, "--copy8", "FILE", "write the engine's 8-bit mono render copy (.wav or raw bytes)",
               "none", [&o](const std::string& v) {
                 if (v.empty()) throw usage_error("--copy8 wants a file name");
                 o.copy8 = v;
               });
  value_option(app, "--copy-step", "K", "copy every K-th frame, 1 to 65535", "1", [&o](const std::string& v) {
    o.copy_step = parse_uint("--copy-step", v, 1, copy_step_max);
  });
}

void define_play(CLI::App& app, options& o) {
  song_options(app, o);
  force_option(app, o, unknown_signature);
  quiet_option(app, o, "no progress bar");
}

void define_info(CLI::App& app, options& o) {
  flag_option(app, "--json", "one JSON object instead of text", [&o] { o.json = true; });
  force_option(app, o, unknown_signature);
}

void define_check(CLI::App& app, options& o) {
  flag_option(app, "--json", "a JSON list with one object for each song instead of text",
              [&o] { o.json = true; });
  flag_option(app, "--strict", "exit status 3 when a finding of the commands, the file or the sound "
              "was made", [&o] { o.strict = true; });
  flag_option(app, "-v,--verbose", "list every cell of a repeated finding", [&o] { o.verbose = true; });
  rate_option(app, o);
  value_option(app, "--seconds", "S", "render only round(S x rate) frames for the sound, 0 to 3600",
               "to the song's end", [&o](const std::string& v) { o.seconds = parse_seconds("--seconds", v); });
  echo_option(app, o);
  volume_option(app, o);
  channel_options(app, o);
  force_option(app, o, unknown_signature);
}

void define_preview(CLI::App& app, options& o) {
  value_option(app, "--sample", "N", "sample number, 1 to 31 (required)", "",
               [&o](const std::string& v) { o.sample = parse_uint("--sample", v, 1, 31); });
  value_option(app, "--note", "NOTE", "note name C-0 to B-4, such as C-2 or F#3", "C-2",
               [&o](const std::string& v) {
                 auto n = parse_note_name(v);
                 if (!n) throw usage_error("--note wants a note from C-0 to B-4 such as C-2, not '" + v + "'");
                 o.note = *n;
               });
  value_option(app, "--seconds", "S", "length, 0 to 3600", "until the sample ends, 2 s for a loop",
               [&o](const std::string& v) { o.seconds = parse_seconds("--seconds", v); });
  output_option(app, o, "as for render", "SONG's name with -sN.wav, beside it");
  force_option(app, o, replace_or_unknown);
  rate_option(app, o);
  echo_option(app, o);
  volume_option(app, o);
  buffer_option(app, o);
}

void define_capture(CLI::App& app, options& o) {
  output_option(app, o, ".wav (8-bit) or raw signed bytes for any other name (required)", "");
  force_option(app, o, replace_output);
  value_option(app, "--start", "I", "first index of the capture buffer, 0 to 59999", "0",
               [&o](const std::string& v) { o.capture_start = parse_uint("--start", v, 0, 59999); });
}

struct subcommand_entry {
  const char* name;
  command cmd;
  const char* operand;  // what the positional argument is
  bool several;         // takes several of them
  const char* summary;  // one line for `modhost --help`
  const char* usage;    // after "Usage: modhost NAME "
  const char* about;    // the paragraph of `modhost NAME --help`
  void (*define)(CLI::App&, options&);
};

const subcommand_entry subcommands[] = {
    {"render", command::render, "SONG...",  true, "render to a sound file", "SONG... [-o OUT] [options]",
     "Renders a module file or a song database through the engine, as the handheld\n"
     "plays it. Without --seconds the song plays to the row where it first comes back\n"
     "to an order position it has already played (--loops N: the N-th time), or to\n"
     "the end of the tick in which a row sets speed 0, at most 30 minutes. After each\n"
     "output one line on standard error gives its name, duration, peak level in dBFS\n"
     "and the number of values the output stage clipped.\n"
     "Each output is written as .NAME.part-XXXXXX beside it and renamed when done; a\n"
     "failure or a signal removes it, except SIGKILL, which cannot be caught and leaves\n"
     "that temporary file behind.\n",
     define_render},
    {"info", command::info, "SONG...", true, "describe the song", "SONG... [--json]",
     "Prints the song's title, channels, order table, patterns, samples (name, length,\n"
     "loop, finetune, volume, directives, echo level), its duration and how many\n"
     "findings `modhost check` makes without rendering the song.\n",
     define_info},
    {"check", command::check, "SONG...", true, "what the handheld does otherwise than a tracker",
     "SONG... [--json] [--strict] [--verbose] [options]",
     "Tells, for each song, what the handheld will do that its tracker did not: cells\n"
     "whose command the engine reads otherwise or ignores, problems of the file, the\n"
     "directives and echo levels of the sample names, values held at the output limit\n"
     "in a render (with the --rate, --echo and --volume given), and the song's length\n"
     "here and in a tracker. Exit status 0 when every song was read, 1 when one could\n"
     "not be; with --strict 3 when a finding of the commands, the file or the sound\n"
     "was made.\n",
     define_check},
    {"preview", command::preview, "SONG", false, "play one sample alone",
     "SONG --sample N [--note NOTE] [--seconds S] [-o OUT]",
     "Plays one sample alone, as the handheld's sample preview does.\n", define_preview},
    {"capture", command::capture, "IN.wav", false, "run a recording through capture mode",
     "IN.wav -o OUT [--start I]",
     "Feeds a 16-bit mono WAV through the engine's capture mode in calls of 1024\n"
     "values and writes the 8-bit capture buffer it fills (at most 60000 bytes).\n",
     define_capture},
    {"play", command::play, "SONG", false, "play through the sound card", "SONG [options]",
     "Plays a module file or a song database through the engine and the sound card, as\n"
     "the handheld plays it. Without --seconds the song plays to the row where it first\n"
     "comes back to an order position it has already played (--loops N: the N-th\n"
     "time), or to the end of the tick in which a row sets speed 0, at most 30\n"
     "minutes.\n"
     "At a terminal: space pauses and resumes, q quits, left and right arrows go to the\n"
     "previous and next order position, + and - change the volume, 1 to 8 mute and\n"
     "unmute a channel; a status line shows where the song is.\n",
     define_play},
};

const subcommand_entry* find_subcommand(const std::string& name) {
  for (const auto& s : subcommands) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The parser of one subcommand, bound to o. Help is handled before CLI11
// sees the arguments, so the parser carries no help flag of its own.
std::unique_ptr<CLI::App> parser_for(const subcommand_entry& entry, options& o) {
  auto app = std::make_unique<CLI::App>(entry.about, std::string("modhost ") + entry.name);
  app->set_help_flag();
  app->allow_extras();
  app->add_option("operands", o.inputs);
  entry.define(*app, o);
  return app;
}

// CLI11's own complaints, in the words of this tool.
[[noreturn]] void rethrow_parse_error(const CLI::ParseError& e) {
  std::string what = e.what();
  auto colon = what.find(':');
  std::string name = colon == std::string::npos ? "" : what.substr(0, colon);
  if (!name.empty() && name[0] != '-') name = "--" + name;
  if (what.find("flag override") != std::string::npos) {
    auto space = what.find(' ');
    throw usage_error("--" + what.substr(0, space) + " takes no value");
  }
  if (what.find("missing") != std::string::npos && !name.empty()) {
    throw usage_error(name + " wants a value");
  }
  throw usage_error(what);
}

}  // namespace

std::optional<uint32_t> parse_note_name(const std::string& text) {
  if (text.size() != 3) return std::nullopt;
  static const char letters[] = "CDEFGAB";
  static const uint32_t base[] = {0, 2, 4, 5, 7, 9, 11};
  char l = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
  int index = -1;
  for (int i = 0; i < 7; ++i) {
    if (letters[i] == l) index = i;
  }
  if (index < 0) return std::nullopt;
  uint32_t semitone = base[index];
  if (text[1] == '#') {
    if (l == 'E' || l == 'B') return std::nullopt;
    semitone += 1;
  } else if (text[1] != '-') {
    return std::nullopt;
  }
  if (text[2] < '0' || text[2] > '4') return std::nullopt;
  return static_cast<uint32_t>(text[2] - '0') * 12u + semitone;
}

std::string note_name(uint32_t note) {
  static const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  return std::string(names[note % 12]) + static_cast<char>('0' + note / 12);
}

options parse_command_line(const std::vector<std::string>& args) {
  options o;
  if (args.size() < 2) throw usage_error("no subcommand given (try 'modhost --help')");
  const std::string& first = args[1];
  if (first == "--help" || first == "-h" || first == "help") {
    o.cmd = command::help;
    if (first == "help" && args.size() > 2) {
      if (!find_subcommand(args[2])) throw usage_error("unknown subcommand '" + args[2] + "'");
      o.help_topic = args[2];
    }
    return o;
  }
  if (first == "--version" || first == "-V") {
    o.cmd = command::version;
    return o;
  }
  const subcommand_entry* entry = find_subcommand(first);
  if (entry == nullptr) {
    if (!first.empty() && first[0] == '-') throw usage_error("unknown option '" + first + "'");
    throw usage_error("unknown subcommand '" + first + "' (try 'modhost --help')");
  }
  o.cmd = entry->cmd;
  // --help anywhere before "--" wins over everything else on the line.
  for (size_t i = 2; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      o.cmd = command::help;
      o.help_topic = first;
      return o;
    }
  }

  auto app = parser_for(*entry, o);
  try {
    // CLI11 takes the arguments last first.
    app->parse(std::vector<std::string>(args.rbegin(), args.rend() - 2));
  } catch (const CLI::ParseError& e) {
    rethrow_parse_error(e);
  }
  for (const std::string& extra : app->remaining()) {
    if (extra == "--") continue;
    std::string name = extra.substr(0, extra.find('='));
    throw usage_error("unknown option '" + name + "' for " + first);
  }
  if (o.inputs.empty()) {
    throw usage_error(first + (o.cmd == command::capture ? " wants an input WAV file" : " wants a song file"));
  }
  if (o.inputs.size() > 1 && !entry->several) {
    throw usage_error("unexpected argument '" + o.inputs[1] + "'");
  }
  if (o.inputs.size() > 1 && !o.copy8.empty()) throw usage_error("--copy8 takes one song");
  if (o.stems && !o.copy8.empty()) throw usage_error("--copy8 goes without --stems");
  if (o.stems && o.output == "-") throw usage_error("--stems writes files, not standard output");
  if (o.inputs.size() > 1 && !o.output.empty() && !names_folder(o.output)) {
    throw usage_error("-o " + o.output + " takes one song; -o FOLDER/ takes several");
  }
  if (o.cmd == command::preview && o.sample == 0) throw usage_error("preview wants --sample N (1 to 31)");
  if (o.cmd == command::capture && o.output.empty()) throw usage_error("capture wants -o OUT");
  if (o.copy_step != 1 && o.copy8.empty()) throw usage_error("--copy-step goes with --copy8");
  return o;
}

bool names_folder(const std::string& output) { return !output.empty() && output.back() == '/'; }

uint32_t muted_channels(const options& o, uint32_t num_channels) {
  const uint32_t present = num_channels >= 32 ? ~0u : (1u << num_channels) - 1;
  const std::pair<const char*, uint32_t> asked[] = {{"--mute", o.mute}, {"--solo", o.solo}};
  for (const auto& [option, bits] : asked) {
    for (uint32_t c = num_channels; c < 32; ++c) {
      if ((bits >> c & 1u) != 0) {
        throw usage_error(std::string(option) + " channel " + std::to_string(c + 1) + ": the song has " +
                          std::to_string(num_channels) + " channels");
      }
    }
  }
  const uint32_t sounding = o.solo != 0 ? o.solo : present;
  return (~sounding | o.mute) & present;
}

std::string version_text() { return "modhost " MODHOST_VERSION "\n"; }

namespace {

// Words of text wrapped to width columns, each line after the first indented.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t space = text.find(' ', at);
    std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

std::string option_lines(CLI::App& app) {
  constexpr size_t column = 23;
  constexpr size_t width = 80;
  std::string s;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional()) continue;
    std::string names;
    for (const auto& n : opt->get_snames()) names += (names.empty() ? "-" : ", -") + n;
    for (const auto& n : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
    std::string head = "  " + names;
    if (opt->get_type_size() != 0) head += " " + opt->get_type_name();
    std::string text = opt->get_description();
    if (!opt->get_default_str().empty()) text += " (default: " + opt->get_default_str() + ")";
    if (head.size() + 1 > column) {
      s += head + "\n" + std::string(column, ' ');
    } else {
      s += head + std::string(column - head.size(), ' ');
    }
    s += wrapped(text, column, width) + "\n";
  }
  s += "  -h, --help" + std::string(column - 12, ' ') + "this help\n";
  return s;
}

}  // namespace

std::string help_text(const std::string& topic) {
  if (const subcommand_entry* entry = find_subcommand(topic)) {
    options scratch;
    auto app = parser_for(*entry, scratch);
    return "Usage: modhost " + std::string(entry->name) + " " + entry->usage + "\n\n" + entry->about +
           "\n" + option_lines(*app);
  }
  std::string s =
      "Usage: modhost SUBCOMMAND [options]\n\n"
      "Renders, plays and inspects tracker modules and song databases through the\n"
      "arm_mod engine, exactly as the handheld plays them.\n\n"
      "Subcommands:\n";
  for (const auto& entry : subcommands) {
    std::string head = "  " + std::string(entry.name) + " " + entry.operand;
    s += head + std::string(head.size() < 23 ? 23 - head.size() : 1, ' ') + entry.summary + "\n";
  }
  s += "\n"
       "  modhost SUBCOMMAND --help   options of one subcommand, with their defaults\n"
       "  modhost --version           the version\n";
  return s;
}

}  // namespace modhost
