#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace modhost {
namespace {

constexpr uint32_t rate_min = 4000;
constexpr uint32_t rate_max = 65535;  // sample_rate is a 16-bit field
constexpr double seconds_max = 3600.0;
constexpr uint32_t buffer_max = 65535;  // the engine counts frames in 16 bits
constexpr uint32_t echo_ticks_max = 255;
constexpr uint32_t echo_feedback_max = 255;
constexpr uint32_t volume_max = 4096;
constexpr uint32_t copy_step_max = 65535;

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

struct option_spec {
  bool takes_value;
  std::function<void(options&, const std::string&)> apply;
};

using option_table = std::map<std::string, option_spec>;

option_table::mapped_type force_option() {
  return {false, [](options& o, const std::string&) { o.force = true; }};
}

option_table song_options() {
  option_table t;
  t["-o"] = {true, [](options& o, const std::string& v) { o.output = v; }};
  t["--output"] = t["-o"];
  t["--rate"] = {true, [](options& o, const std::string& v) {
                   o.rate = parse_uint("--rate", v, rate_min, rate_max);
                 }};
  t["--seconds"] = {true, [](options& o, const std::string& v) {
                      o.seconds = parse_seconds("--seconds", v);
                    }};
  t["--mode"] = {true, [](options& o, const std::string& v) {
                   if (v == "song") o.pattern_mode = false;
                   else if (v == "pattern") o.pattern_mode = true;
                   else throw usage_error("--mode wants song or pattern, not '" + v + "'");
                 }};
  t["--order"] = {true, [](options& o, const std::string& v) {
                    o.order = parse_uint("--order", v, 0, 127);
                  }};
  t["--echo"] = {true, [](options& o, const std::string& v) { o.echo = parse_echo(v); }};
  t["--volume"] = {true, [](options& o, const std::string& v) {
                     o.volume = parse_uint("--volume", v, 0, volume_max);
                   }};
  t["--buffer"] = {true, [](options& o, const std::string& v) {
                     o.buffer = parse_uint("--buffer", v, 1, buffer_max);
                   }};
  t["--copy8"] = {true, [](options& o, const std::string& v) {
                    if (v.empty()) throw usage_error("--copy8 wants a file name");
                    o.copy8 = v;
                  }};
  t["--copy-step"] = {true, [](options& o, const std::string& v) {
                        o.copy_step = parse_uint("--copy-step", v, 1, copy_step_max);
                      }};
  t["--force"] = force_option();
  return t;
}

option_table options_for(command cmd) {
  option_table t;
  switch (cmd) {
    case command::render:
    case command::play:
      t = song_options();
      if (cmd == command::play) {
        t.erase("-o");
        t.erase("--output");
        t.erase("--copy8");
        t.erase("--copy-step");
      }
      break;
    case command::info:
      t["--json"] = {false, [](options& o, const std::string&) { o.json = true; }};
      t["--force"] = force_option();
      break;
    case command::preview:
      t["-o"] = {true, [](options& o, const std::string& v) { o.output = v; }};
      t["--output"] = t["-o"];
      t["--sample"] = {true, [](options& o, const std::string& v) {
                         o.sample = parse_uint("--sample", v, 1, 31);
                       }};
      t["--note"] = {true, [](options& o, const std::string& v) {
                       auto n = parse_note_name(v);
                       if (!n) throw usage_error("--note wants a note from C-0 to B-4 such as C-2, not '" + v + "'");
                       o.note = *n;
                     }};
      t["--seconds"] = {true, [](options& o, const std::string& v) {
                          o.seconds = parse_seconds("--seconds", v);
                        }};
      t["--rate"] = song_options()["--rate"];
      t["--echo"] = song_options()["--echo"];
      t["--volume"] = song_options()["--volume"];
      t["--buffer"] = song_options()["--buffer"];
      t["--force"] = force_option();
      break;
    case command::capture:
      t["-o"] = {true, [](options& o, const std::string& v) { o.output = v; }};
      t["--output"] = t["-o"];
      t["--start"] = {true, [](options& o, const std::string& v) {
                        o.capture_start = parse_uint("--start", v, 0, 59999);
                      }};
      break;
    default:
      break;
  }
  return t;
}

const std::map<std::string, command>& subcommands() {
  static const std::map<std::string, command> m = {{"render", command::render},
                                                   {"info", command::info},
                                                   {"preview", command::preview},
                                                   {"capture", command::capture},
                                                   {"play", command::play}};
  return m;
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
      if (!subcommands().count(args[2])) throw usage_error("unknown subcommand '" + args[2] + "'");
      o.help_topic = args[2];
    }
    return o;
  }
  if (first == "--version" || first == "-V") {
    o.cmd = command::version;
    return o;
  }
  auto sub = subcommands().find(first);
  if (sub == subcommands().end()) {
    if (!first.empty() && first[0] == '-') throw usage_error("unknown option '" + first + "'");
    throw usage_error("unknown subcommand '" + first + "' (try 'modhost --help')");
  }
  o.cmd = sub->second;
  const option_table table = options_for(o.cmd);
  std::vector<std::string> positional;
  bool only_positional = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!only_positional && (a == "--help" || a == "-h")) {
      o.cmd = command::help;
      o.help_topic = first;
      return o;
    }
    if (!only_positional && a == "--") {
      only_positional = true;
      continue;
    }
    if (only_positional || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    if (a.rfind("--", 0) == 0) {
      auto eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      }
    }
    auto it = table.find(name);
    if (it == table.end()) throw usage_error("unknown option '" + name + "' for " + first);
    if (it->second.takes_value) {
      if (!value) {
        if (i + 1 >= args.size()) throw usage_error(name + " wants a value");
        value = args[++i];
      }
      it->second.apply(o, *value);
    } else {
      if (value) throw usage_error(name + " takes no value");
      it->second.apply(o, "");
    }
  }
  if (positional.empty()) {
    throw usage_error(first + (o.cmd == command::capture ? " wants an input WAV file" : " wants a song file"));
  }
  if (positional.size() > 1) throw usage_error("unexpected argument '" + positional[1] + "'");
  o.input = positional[0];
  if (o.cmd == command::preview && o.sample == 0) throw usage_error("preview wants --sample N (1 to 31)");
  if (o.cmd == command::capture && o.output.empty()) throw usage_error("capture wants -o OUT");
  if (o.copy_step != 1 && o.copy8.empty()) throw usage_error("--copy-step goes with --copy8");
  return o;
}

std::string version_text() { return "modhost " MODHOST_VERSION "\n"; }

std::string help_text(const std::string& topic) {
  if (topic == "render" || topic == "play") {
    std::string verb = topic == "render" ? "Renders" : "Plays";
    std::string s = "Usage: modhost " + topic + " SONG" + (topic == "render" ? " [-o OUT]" : "") +
                    " [options]\n\n" + verb +
                    " a module file or a song database through the engine, as the handheld\n"
                    "plays it. Without --seconds the song plays to the row where it first comes back\n"
                    "to an order position it has already played (at most 30 minutes).\n\n";
    if (topic == "render") {
      s += "  -o, --output OUT     .wav (16-bit), .flac, .raw (s16le stereo) or - for raw PCM\n"
           "                       on standard output; default: SONG's name with .wav here\n";
    }
    s += "  --rate HZ            output rate, 4000 to 65535 (default 44100)\n"
         "  --seconds S          exactly round(S x rate) frames, 0 to 3600\n"
         "  --mode song|pattern  pattern loops the starting pattern (default song)\n"
         "  --order N            start at order position N (default 0)\n"
         "  --echo TICKS:FB      echo of TICKS ticks (1 to 255), feedback FB/256 (0 to 255);\n"
         "                       after the song the tail rings out for TICKS ticks\n"
         "  --volume V           master volume in 1/256, 0 to 4096 (default 256)\n"
         "  --buffer FRAMES      frames per engine call, 1 to 65535 (default 1024)\n"
         "  --force              play a module whose signature is not a known one\n";
    if (topic == "render") {
      s += "  --copy8 FILE         write the engine's 8-bit mono render copy (.wav or raw bytes)\n"
           "  --copy-step K        copy every K-th frame (default 1)\n";
    }
    return s;
  }
  if (topic == "info") {
    return "Usage: modhost info SONG [--json] [--force]\n\n"
           "Prints the song's title, channels, order table, patterns, samples (name, length,\n"
           "loop, finetune, volume, directives, echo level) and its duration.\n\n"
           "  --json               one JSON object instead of text\n"
           "  --force              read a module whose signature is not a known one\n";
  }
  if (topic == "preview") {
    return "Usage: modhost preview SONG --sample N [--note NOTE] [--seconds S] [-o OUT]\n\n"
           "Plays one sample alone, as the handheld's sample preview does.\n\n"
           "  --sample N           sample number, 1 to 31\n"
           "  --note NOTE          note name C-0 to B-4, such as C-2 or F#3 (default C-2)\n"
           "  --seconds S          length; default: until the sample ends, 2 s for a loop\n"
           "  -o, --output OUT     as for render; default: SONG's name with -sN.wav here\n"
           "  --rate, --echo, --volume, --buffer, --force as for render\n";
  }
  if (topic == "capture") {
    return "Usage: modhost capture IN.wav -o OUT [--start I]\n\n"
           "Feeds a 16-bit mono WAV through the engine's capture mode in calls of 1024\n"
           "values and writes the 8-bit capture buffer it fills (at most 60000 bytes).\n\n"
           "  -o, --output OUT     .wav (8-bit) or raw signed bytes for any other name\n"
           "  --start I            first index of the capture buffer, 0 to 59999 (default 0)\n";
  }
  return "Usage: modhost SUBCOMMAND [options]\n\n"
         "Renders, plays and inspects tracker modules and song databases through the\n"
         "arm_mod engine, exactly as the handheld plays them.\n\n"
         "Subcommands:\n"
         "  render SONG          render to a sound file\n"
         "  info SONG            describe the song\n"
         "  preview SONG         play one sample alone\n"
         "  capture IN.wav       run a recording through capture mode\n"
         "  play SONG            play through the sound card\n\n"
         "  modhost SUBCOMMAND --help   options of one subcommand\n"
         "  modhost --version           the version\n";
}

}  // namespace modhost
