#include "options.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "subcommand.h"

namespace modhost {
namespace {

// The parser of one subcommand, bound to o. Help is handled before CLI11
// sees the arguments, so the parser carries no help flag of its own.
std::unique_ptr<CLI::App> parser_for(const subcommand& entry, options& o) {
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
      o.name = args[2];
    }
    return o;
  }
  if (first == "--version" || first == "-V") {
    o.cmd = command::version;
    return o;
  }
  const subcommand* entry = find_subcommand(first);
  if (entry == nullptr) {
    if (!first.empty() && first[0] == '-') throw usage_error("unknown option '" + first + "'");
    throw usage_error("unknown subcommand '" + first + "' (try 'modhost --help')");
  }
  o.name = first;
  // --help anywhere before "--" wins over everything else on the line.
  for (size_t i = 2; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") return o;
  }
  o.cmd = command::run;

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
    throw usage_error(first + " wants " + entry->operand_words);
  }
  if (o.inputs.size() > 1 && !entry->several) {
    throw usage_error("unexpected argument '" + o.inputs[1] + "'");
  }
  if (entry->check) entry->check(o);
  if (o.inputs.size() > 1 && !o.output.empty() && !names_folder(o.output)) {
    throw usage_error("-o " + o.output + " takes one song; -o FOLDER/ takes several");
  }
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
  if (const subcommand* entry = find_subcommand(topic)) {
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
  for (const subcommand* entry : every_subcommand()) {
    std::string head = "  " + std::string(entry->name) + " " + entry->operand;
    s += head + std::string(head.size() < 23 ? 23 - head.size() : 1, ' ') + entry->summary + "\n";
  }
  s += "\n"
       "  modhost SUBCOMMAND --help   options of one subcommand, with their defaults\n"
       "  modhost --version           the version\n";
  return s;
}

}  // namespace modhost
