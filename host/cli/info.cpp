// modhost info: what a song holds, as text or JSON, and how long it plays.

#include <cstdio>
#include <string>

#include "batch.h"
#include "commands.h"
#include "format/module_file.h"
#include "render_plan.h"
#include "song_session.h"
#include "summary.h"

namespace modhost {
namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The description of one song, as text or as one JSON object.
std::string describe(const options& o, const std::string& input) {
  song_session s = open_song(input, layout_options{}, 0, o.force);
  const song_file& song = s.song;
  double duration =
      static_cast<double>(find_song_end(*s.host, longest_song_seconds * 44100)) / 44100.0;
  std::string title = song.title();
  for (auto& c : title) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
  }
  std::string signature(reinterpret_cast<const char*>(song.header.data() + module_file::signature_offset), module_file::signature_size);
  for (auto& c : signature) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  }
  const char* source = song.source == song_source::song_database ? "song database" : "module";

  std::string text;
  if (o.json) {
    text += "{\n  \"title\": " + json_string(title) + ",\n";
    text += "  \"source\": " + json_string(source) + ",\n";
    text += "  \"signature\": " + json_string(signature) + ",\n";
    text += "  \"channels\": " + std::to_string(song.num_channels) + ",\n";
    text += "  \"song_length\": " + std::to_string(song.song_length) + ",\n";
    text += "  \"orders\": [";
    for (uint32_t i = 0; i < song.song_length; ++i) {
      text += (i ? ", " : "") + std::to_string(song.header[module_file::order_table_offset + i]);
    }
    text += "],\n  \"patterns\": " + std::to_string(song.pattern_count) + ",\n";
    text += "  \"samples\": [\n";
    for (size_t i = 0; i < 31; ++i) {
      const song_sample& sm = song.samples[i];
      text += "    {\"number\": " + std::to_string(i + 1) + ", \"name\": " +
              json_string(printable_name(sm.name)) + ", \"length\": " + std::to_string(sm.length) +
              ", \"loop_start\": " + std::to_string(sm.loop_start) +
              ", \"loop_length\": " + std::to_string(sm.loop_len) +
              ", \"finetune\": " + std::to_string(sm.finetune) +
              ", \"volume\": " + std::to_string(sm.volume) +
              ", \"directives\": " + json_string(directive_letters(sm.name)) +
              ", \"echo_level\": " + std::to_string(echo_level(sm.name)) + "}" + (i < 30 ? ",\n" : "\n");
    }
    char d[64];
    std::snprintf(d, sizeof d, "%.3f", duration);
    text += "  ],\n  \"duration_seconds\": " + std::string(d) + "\n}\n";
  } else {
    text += "Title:       " + title + "\n";
    text += "Source:      " + std::string(source) + " (signature \"" + signature + "\")\n";
    text += "Channels:    " + std::to_string(song.num_channels) + "\n";
    text += "Song length: " + std::to_string(song.song_length) + " order positions\n";
    text += "Orders:     ";
    for (uint32_t i = 0; i < song.song_length; ++i) text += " " + std::to_string(song.header[module_file::order_table_offset + i]);
    text += "\nPatterns:    " + std::to_string(song.pattern_count) + "\n";
    text += "Duration:    " + duration_text(duration) + "\n";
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
                    sm.finetune, sm.volume, directive_letters(sm.name).c_str(), echo_level(sm.name));
      text += line;
    }
    if (unused) text += "  (" + std::to_string(unused) + " empty sample slots not shown)\n";
  }
  return text;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

// Several songs: each text under a line naming its file, or the JSON objects
// in one array.
int run_info(const options& o) {
  const bool several = o.inputs.size() > 1;
  if (several && o.json) print("[\n");
  bool first = true;
  int status = for_each_song(o, [&](const std::string& input) {
    std::string text = describe(o, input);
    if (several && o.json) {
      text = (first ? "" : ",\n") + text.substr(0, text.size() - 1);
    } else if (several) {
      text = (first ? "" : "\n") + std::string("File:        ") + input + "\n" + text;
    }
    print(text);
    first = false;
  });
  if (several && o.json) print(first ? "]\n" : "\n]\n");
  return status;
}

}  // namespace modhost
