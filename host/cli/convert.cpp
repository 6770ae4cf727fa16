// modhost convert: modules into song databases and song databases back into
// modules, by the conversions the converters and the web page call.
//
// Names: a module's database is named after the whole module name
// (tune.v1.mod gives tune.v1.PDB), and a name longer than the database's
// name field keeps its extension there, so that the module that comes back
// is still a .mod. A database gives the module named by its name field when
// that is a plain, visible name ending in .mod, else its own name with .mod:
// a name from inside a file never chooses which file --force replaces.
// Every output name of the run is decided, and checked against the inputs
// and the other outputs, before anything is written. Files over the
// converters' limit are refused, as mod2pdb and pdb2mod refuse them.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "conversion/song_conversion.h"
#include "format/file_limit.h"
#include "format/module_file.h"
#include "open_song.h"
#include "option_kinds.h"
#include "output_identity.h"
#include "output_path.h"
#include "output_target.h"
#include "song_layout.h"
#include "subcommand.h"

namespace modhost {
namespace {

namespace mod = module_file;

// One input converted, its pieces pointing into `bytes` and into itself.
struct converted {
  std::vector<uint8_t> bytes;
  bool to_database = false;
  conversion::database_output database;
  conversion::module_output module;

  std::span<const conversion::piece> pieces() const {
    return to_database ? std::span<const conversion::piece>(database.pieces) : module.parts();
  }
  size_t size() const { return to_database ? database.size : module.size; }
};

std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads and converts input; file_error naming it when it cannot be.
void convert_song(const options& o, const std::string& input, converted& c) {
  c.bytes = read_song_bytes(input);
  if (c.bytes.size() > converter_file_limit) {
    throw file_error(input + ": " + conversion::failure_text(conversion::failure::file_too_large) + ": " +
                     std::to_string(c.bytes.size()) + " bytes, over the converters' limit of 1,000,000");
  }
  // A song database is told from a module by its record list alone.
  if (conversion::database_to_module(c.bytes, c.module) == conversion::failure::none) {
    c.to_database = false;
    return;
  }
  c.to_database = true;
  if (c.bytes.size() >= mod::header_size && !o.force &&
      mod::read_signature(c.bytes.data() + mod::signature_offset).kind == mod::signature_kind::other) {
    std::array<uint8_t, mod::header_size> header{};
    std::copy(c.bytes.begin(), c.bytes.begin() + mod::header_size, header.begin());
    throw file_error(input + ": not a module: unknown signature \"" + printable_signature(header) +
                     "\" (--force converts it)");
  }
  const conversion::failure failed = conversion::module_to_database(
      c.bytes, file_name_of(input), conversion::long_names::keep_extension, c.database);
  if (failed == conversion::failure::channels_not_supported) {
    throw file_error(input + ": not a module: channels not supported");
  }
  if (failed != conversion::failure::none) {
    throw file_error(input + ": not a module or a song database (shorter than its header and patterns)");
  }
}

// The output's file name: the database after the whole module name, the
// module after the name stored in the database when that is a module's name.
std::string output_file_name(const std::string& input, const converted& c) {
  if (c.to_database) return default_output(input, ".PDB");
  if (conversion::usable_module_name(c.module.name)) return c.module.name;
  return default_output(input, ".mod");
}

// Where the output of input goes: -o FILE, -o DIR/, or beside the song.
std::string output_path(const options& o, const std::string& input, const std::string& file_name) {
  if (!o.output.empty() && !names_folder(o.output)) return o.output;
  if (names_folder(o.output)) return o.output + file_name;
  const auto slash = input.rfind('/');
  return (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) + file_name;
}

// Every output name of the run, decided before anything is written: an
// output that would be an input or another song's output is bad usage. A
// song that cannot be read has no output and fails in its turn.
std::vector<std::string> plan_outputs(const options& o) {
  std::vector<named_file> inputs, outputs;
  std::vector<std::string> paths;
  for (const std::string& input : o.inputs) {
    inputs.push_back({input, "the song"});
    std::string path;
    try {
      converted c;
      convert_song(o, input, c);
      path = output_path(o, input, output_file_name(input, c));
      outputs.push_back({path, input + "'s output"});
    } catch (const file_error&) {
    }
    paths.push_back(path);
  }
  // Into a folder not made yet no output is an input, and two outputs are
  // one file when their names are.
  struct stat folder {};
  if (names_folder(o.output) && stat(o.output.c_str(), &folder) != 0) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      for (size_t k = 0; k < i; ++k) {
        if (outputs[i].path == outputs[k].path) {
          throw usage_error(outputs[k].role + " " + outputs[k].path + " is the same file as " + outputs[i].role +
                            " " + outputs[i].path);
        }
      }
    }
    return paths;
  }
  refuse_shared_files(inputs, outputs);
  return paths;
}

std::string describe(const converted& c) {
  if (c.to_database) return "song database, " + std::to_string(c.size()) + " bytes";
  return "module, " + std::to_string(c.size()) + " bytes";
}

void convert_one(const options& o, const std::string& input, const std::string& planned,
                 output_names& outputs) {
  converted c;
  convert_song(o, input, c);
  outputs.for_song(input, "");  // starts this song's outputs, for claim
  const std::string out = output_path(o, input, output_file_name(input, c));
  if (out != planned) throw file_error(input + ": changed while the run went on");
  if (!outputs.claim(out)) {
    outputs.skip(out);
    return;
  }
  const std::vector<std::span<const uint8_t>> pieces(c.pieces().begin(), c.pieces().end());
  if (!write_whole_output(out, pieces, o.force)) {
    outputs.skip(out);
    return;
  }
  if (!o.quiet) {
    std::fprintf(stderr, "%s  %s\n", out.c_str(), describe(c).c_str());
    if (o.verbose) {
      std::fprintf(stderr, "  from %s, %zu pieces\n", input.c_str(), c.pieces().size());
    }
  }
}

int run_convert(const options& o) {
  const std::vector<std::string> planned = plan_outputs(o);
  output_names outputs(o);
  size_t next = 0;
  const int failed = for_each_song(o, [&](const std::string& input) {
    const std::string& path = planned[next++];
    convert_one(o, input, path, outputs);
  });
  return std::max(failed, outputs.skipped_status());
}

void define_convert(CLI::App& app, options& o) {
  output_option(app, o,
                "the output, for one song; a name ending in / is a folder (made if missing) for every "
                "song's default name",
                "beside each song: a module's database after its whole name with .PDB, a database's "
                "module under the name stored in it");
  force_option(app, o, replace_or_unknown());
  quiet_option(app, o, "no line per song");
  flag_option(app, "-v,--verbose", "after each line, the input and the number of pieces written", o.verbose);
}

void check_convert(const options& o) {
  if (o.output == "-") throw usage_error("convert writes files, not standard output");
}

}  // namespace

extern const subcommand convert_subcommand{
    "convert", "SONG...", "a song file", true, "turn modules into song databases and back",
    "SONG... [-o OUT | -o DIR/] [--force]",
    "Turns each module into its song database and each song database back into its\n"
    "module, byte for byte as mod2pdb and pdb2mod do. A module's database is named\n"
    "after the whole module name (tune.v1.mod gives tune.v1.PDB); a name longer than\n"
    "the database's 31-character name field keeps its extension there. A database\n"
    "gives the module named in it when that is a plain, visible name ending in .mod,\n"
    "else its own name with .mod. Files over 1,000,000 bytes are refused, as the\n"
    "converters refuse them. Two songs of one run that would give one output are\n"
    "refused before anything is written (exit status 2). Each output is written\n"
    "under a temporary name, synced and put in place whole; without --force it never\n"
    "replaces a file (exit status 1 for a song so skipped).\n",
    define_convert, check_convert, run_convert};

}  // namespace modhost
