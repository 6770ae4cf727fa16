// modhost fix: for each song, a module that the handheld plays as the
// song's tracker does wherever the engine's commands can say it (the fix of
// host/song_fix.h), written beside the song as NAME.fixed.mod (a song
// database gives NAME.fixed.PDB), with what was mended and what is left.

#include <algorithm>
#include <cstdio>
#include <span>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch.h"
#include "report_json.h"
#include "open_song.h"
#include "option_kinds.h"
#include "output_path.h"
#include "output_target.h"
#include "song_fix.h"
#include "subcommand.h"

namespace modhost {
namespace {

using json = nlohmann::ordered_json;

struct fixed_song {
  std::string path;
  std::string output;  // where it goes (or would go, with --dry-run); "" when skipped
  bool written = false;
  fix_result fix;
};

json entries_json(const std::vector<finding>& list, bool verbose) {
  json a = json::array();
  for (const finding& f : list) a.push_back(finding_json(f, verbose));
  return a;
}

json song_json(const fixed_song& s, bool verbose) {
  json j;
  put_file_name(j, "file", s.path);
  j["error"] = nullptr;
  if (s.output.empty()) {
    j["output"] = nullptr;
    j["output_bytes"] = nullptr;
  } else {
    put_file_name(j, "output", s.output);
  }
  j["written"] = s.written;
  j["source"] = source_name(s.fix.source);
  j["timing"] = timing_name(s.fix.timing.timing);
  j["timing_reason"] = s.fix.timing.reason;
  j["changed"] = s.fix.changed;
  j["in_step_before_seconds"] = s.fix.in_step_before;
  j["in_step_after_seconds"] = s.fix.in_step_after;
  j["tracker_seconds"] = s.fix.tracker_seconds;
  j["mended"] = entries_json(s.fix.mended, verbose);
  j["left"] = entries_json(s.fix.left, verbose);
  return j;
}

// The keys of a song's object, for the one that could not be read.
constexpr const char* fix_keys[] = {"file",
                                    "file_bytes",
                                    "error",
                                    "output",
                                    "output_bytes",
                                    "written",
                                    "source",
                                    "timing",
                                    "timing_reason",
                                    "changed",
                                    "in_step_before_seconds",
                                    "in_step_after_seconds",
                                    "tracker_seconds",
                                    "mended",
                                    "left"};

std::string entries_text(const char* title, const std::vector<finding>& list, bool verbose) {
  if (list.empty()) return std::string("  ") + title + ": none\n";
  std::string text = std::string("  ") + title + ":\n";
  char line[512];
  for (const finding& f : list) {
    text += "    " + finding_text(f) + "\n";
    if (verbose && f.cells.size() > 1) {
      for (const cell_place& p : f.cells) {
        std::snprintf(line, sizeof line, "      %s: %X%02X", place_text(p).c_str(), p.command, p.parameter);
        text += line + (p.detail.empty() ? "" : ": " + p.detail) + "\n";
      }
    }
  }
  return text;
}

std::string song_text(const fixed_song& s, const options& o) {
  std::string text = s.path + " -> " + (s.output.empty() ? "(skipped)" : s.output);
  if (o.dry_run) {
    text += " (not written: --dry-run)";
  } else if (s.written && !s.fix.changed) {
    text += " (nothing to mend: the same bytes)";
  }
  text += "\n";
  // Said as check says it: whenever the song sets a tempo that vertical-blank
  // timing would read as a speed, or the fix read it so.
  if (s.fix.timing.timing == tracker_timing::vblank || !s.fix.timing.reason.empty()) {
    text += std::string("  tracker timing: ") + timing_words(s.fix.timing.timing) +
            (s.fix.timing.reason.empty() ? "" : " (" + s.fix.timing.reason + ")") + "\n";
  }
  text += "  " + in_step_change_text(s.fix) + "\n";
  text += entries_text("mended", s.fix.mended, o.verbose);
  text += entries_text("left", s.fix.left, o.verbose);
  return text;
}

fixed_song fix_one(const options& o, const std::string& input, output_names& outputs,
                   song_turn& turn) {
  fixed_song s;
  s.path = input;
  const std::vector<uint8_t> bytes = read_song_bytes(input);
  fix_settings settings;
  settings.rule = o.force ? signature_rule::any : signature_rule::known_only;
  if (o.timing == "vblank") settings.timing = tracker_timing::vblank;
  if (o.timing == "cia") settings.timing = tracker_timing::cia;
  s.fix = fix_song(bytes, settings);
  if (!s.fix.error.empty()) throw file_error(input + ": " + s.fix.error);
  const bool database = s.fix.source == song_source::song_database;
  // The outputs are named and claimed in the order the songs were given.
  song_turn::hold naming = turn.wait();
  const std::string out = outputs.for_song(input, database ? ".fixed.PDB" : ".fixed.mod");
  if (out == "-") throw usage_error("fix writes a file, not standard output");
  if (!outputs.claim(out)) {
    outputs.skip(out);
    return s;
  }
  s.output = out;
  if (o.dry_run) return s;
  // Put in place as modhost puts every output: under a temporary name,
  // synced, then moved without replacing (with --force, replacing). Still in
  // the song's turn: the whole-file writer keeps one temporary at a time (the
  // one a signal removes), and a module is written in a moment.
  const std::span<const uint8_t> whole(s.fix.bytes);
  if (!write_whole_output(out, std::span(&whole, 1), o.force)) {
    outputs.skip(out);
    s.output.clear();
    return s;
  }
  s.written = true;
  return s;
}

int run_fix(const options& o) {
  output_names outputs(o);
  json all = json::array();
  const int status = for_each_song<fixed_song>(
      o, [&](const std::string& input, song_turn& turn) { return fix_one(o, input, outputs, turn); },
      [&](const std::string& input, song_outcome<fixed_song>& outcome) {
    try {
      const fixed_song& s = outcome.take();
      if (o.json) {
        all.push_back(song_json(s, o.verbose));
      } else {
        const std::string text = song_text(s, o);
        std::fwrite(text.data(), 1, text.size(), stdout);
      }
    } catch (const file_error& e) {
      if (o.json) all.push_back(error_json(fix_keys, input, e.what()));
      throw;
    }
  });
  if (o.json) {
    const std::string text = all.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return std::max(status, outputs.skipped_status());
}

void define_fix(CLI::App& app, options& o) {
  output_option(app, o,
                "the fixed song's file (one song), or a folder ending in / (made if missing) for every "
                "song's NAME.fixed.mod",
                "NAME.fixed.mod beside the song; NAME.fixed.PDB for a song database");
  timing_option(app, o);
  flag_option(app, "--dry-run", "write nothing, report what would be mended", o.dry_run);
  flag_option(app, "--json", "a JSON list with one object for each song instead of text", o.json);
  force_option(app, o, replace_or_unknown());
  flag_option(app, "-v,--verbose", "list every cell of a repeated mend or departure", o.verbose);
  jobs_option(app, o);
}

}  // namespace

extern const subcommand fix_subcommand{
    "fix", "SONG...", "a song file", true, "mend a song for the handheld", "SONG... [-o OUT] [options]",
    "Writes, for each song, a module that the handheld plays as the song's tracker\n"
    "does wherever the engine's commands can say it, and tells what it mended and\n"
    "what it left, each counted with its first position, in the words of check.\n"
    "The output goes beside the song as NAME.fixed.mod (a song database gives a song\n"
    "database, NAME.fixed.PDB), into -o FOLDER/, or to -o FILE for one song; never\n"
    "onto an input, never over an existing file without --force. Without --timing the\n"
    "song's tracker timing is the one check guesses. --json gives the mends and the\n"
    "departures with the keys of check's findings.\n",
    define_fix, nullptr, run_fix};

}  // namespace modhost
