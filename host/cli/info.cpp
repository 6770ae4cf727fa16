// modhost info: what a song holds, as text or JSON, how long it plays, and
// how many findings check would make without rendering it.

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "batch.h"
#include "report_json.h"
#include "engine_host.h"
#include "song_data.h"
#include "song_check.h"
#include "option_kinds.h"
#include "subcommand.h"
#include "format/module_file.h"
#include "plan_options.h"
#include "open_song.h"
#include "summary.h"
#include "song_walk.h"

namespace modhost {
namespace {

using json = nlohmann::ordered_json;

// The description of one song: its text, or with --json its JSON object.
struct description {
  std::string text;
  json object;
};

// The keys of a song's JSON object, in order; an unreadable song's has them
// all, null but for file and error.
constexpr const char* info_keys[] = {"file", "file_bytes", "error", "title", "source", "signature", "channels",
                                     "tracker_channels", "song_length", "orders", "patterns", "samples", "duration_seconds",
                                     "capped", "tracker_duration_seconds", "findings"};

description describe(const options& o, const std::string& input) {
  const std::vector<uint8_t> bytes = read_song_bytes(input);
  song_session s = open_song(input, bytes, layout_options{}, 0, o.force);
  const song_file& song = s.song;
  const song_length handheld = handheld_length(*s.host, 44100);
  const double duration = handheld.seconds;
  const song_walks walks = walk_song(bytes, o.force ? signature_rule::any : signature_rule::known_only,
                                     static_cast<double>(longest_song_seconds));
  const size_t findings = song_findings(bytes, walks, handheld, nullptr).size();
  std::string title = song.title();
  for (auto& c : title) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
  }
  const std::string signature = printable_signature(song.header);
  const char* source = source_name(song.source);

  description d;
  if (o.json) {
    json& j = d.object;
    put_file_name(j, "file", input);
    j["error"] = nullptr;
    j["title"] = title;
    j["source"] = source;
    j["signature"] = signature;
    j["channels"] = song.num_channels;
    j["tracker_channels"] = walks.tracker_reading().num_channels;
    j["song_length"] = song.song_length;
    json orders = json::array();
    for (uint32_t i = 0; i < song.song_length; ++i) orders.push_back(song.header[module_file::order_table_offset + i]);
    j["orders"] = orders;
    j["patterns"] = song.pattern_count;
    json samples = json::array();
    for (size_t i = 0; i < 31; ++i) {
      const song_sample& sm = song.samples[i];
      samples.push_back(json{{"number", i + 1},
                             {"name", printable_name(sm.name)},
                             {"length", sm.length},
                             {"loop_start", sm.loop_start},
                             {"loop_length", sm.loop_len},
                             {"finetune", sm.finetune},
                             {"volume", sm.volume},
                             {"directives", directive_letters(sm.name)},
                             {"echo_level", echo_level(sm.name[21])}});
    }
    j["samples"] = samples;
    j["duration_seconds"] = json_seconds(duration);
    j["capped"] = handheld.capped;
    j["tracker_duration_seconds"] = json_seconds(walks.tracker.seconds);
    j["findings"] = findings;
    return d;
  }
  std::string& text = d.text;
  text += "Title:       " + title + "\n";
  text += "Source:      " + std::string(source) + " (signature \"" + signature + "\")\n";
  text += "Channels:    " + std::to_string(song.num_channels);
  if (walks.tracker_reading().num_channels != song.num_channels) {
    text += " on the handheld; a tracker reads " + std::to_string(walks.tracker_reading().num_channels) + " (" +
            walks.channels_reason + ")";
  }
  text += "\n";
  text += "Song length: " + std::to_string(song.song_length) + " order positions\n";
  text += "Orders:     ";
  for (uint32_t i = 0; i < song.song_length; ++i) text += " " + std::to_string(song.header[module_file::order_table_offset + i]);
  text += "\nPatterns:    " + std::to_string(song.pattern_count) + "\n";
  text += "Duration:    " + minutes_text(duration) + "\n";
  text += "Samples:\n";
  text += "   # name                    length  loop start  loop len  finetune  volume  directives  echo\n";
  uint32_t unused = 0;
  for (size_t i = 0; i < 31; ++i) {
    const song_sample& sm = song.samples[i];
    if (sm.length == 0 && printable_name(sm.name).empty()) {
      ++unused;
      continue;
    }
    char line[256];
    std::snprintf(line, sizeof line, "  %2zu %-22s %7u  %10u  %8u  %8u  %6u  %-10s  %4u\n", i + 1,
                  printable_name(sm.name).c_str(), sm.length, sm.loop_start, sm.loop_len,
                  sm.finetune, sm.volume, directive_letters(sm.name).c_str(),
                  static_cast<uint32_t>(echo_level(sm.name[21])));
    text += line;
  }
  if (unused) text += "  (" + std::to_string(unused) + " empty sample slots not shown)\n";
  text += std::to_string(findings) + (findings == 1 ? " finding" : " findings") + ": modhost check " + input +
          "\n";
  return d;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

// Several songs: each text under a line naming its file. With --json one
// array of an object for each song given, an unreadable one too.
int run_info(const options& o) {
  const bool several = o.inputs.size() > 1;
  json all = json::array();
  bool first = true;
  int status = for_each_song<description>(
      o, [&](const std::string& input, song_turn&) { return describe(o, input); },
      [&](const std::string& input, song_outcome<description>& outcome) {
    description d;
    try {
      d = std::move(outcome.take());
    } catch (const std::exception& e) {
      if (o.json) all.push_back(error_json(info_keys, input, e.what()));
      throw;
    }
    if (o.json) {
      all.push_back(std::move(d.object));
    } else {
      print(several ? (first ? "" : "\n") + std::string("File:        ") + input + "\n" + d.text : d.text);
    }
    first = false;
  });
  if (o.json) print(all.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  return status;
}

namespace {

void define_info(CLI::App& app, options& o) {
  flag_option(app, "--json",
              "a JSON array with one object for each song given instead of text (an unreadable song: "
              "file and error, the other keys null; lengths to the millisecond)",
              o.json);
  force_option(app, o, unknown_signature);
  jobs_option(app, o);
}

}  // namespace

extern const subcommand info_subcommand{
    "info", "SONG...", "a song file", true, "describe the song", "SONG... [--json]",
    "Prints the song's title, channels, order table, patterns, samples (name, length,\n"
    "loop, finetune, volume, directives, echo level), its duration and how many\n"
    "findings `modhost check` makes without rendering the song. --json: an array of\n"
    "one object for each song given, keys file, error, title, source, signature,\n"
    "channels, tracker_channels (what a tracker reads: an 8-channel \"M.K.\" file 8),\n"
    "song_length, orders, patterns, samples, duration_seconds, capped,\n"
    "tracker_duration_seconds and findings.\n",
    define_info, nullptr, run_info};

}  // namespace modhost
