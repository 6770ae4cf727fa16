// modhost info: what a song holds, as text or JSON, and how long it plays.

#include <cstdio>
#include <string>

#include "commands.h"
#include "render_plan.h"
#include "song_session.h"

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

std::string duration_text(double seconds) {
  char text[64];
  int minutes = static_cast<int>(seconds / 60);
  std::snprintf(text, sizeof text, "%d:%06.3f", minutes, seconds - minutes * 60.0);
  return text;
}

}  // namespace

int run_info(const options& o) {
  song_session s = open_song(o.input(), layout_options{});
  const song_file& song = s.song;
  double duration =
      static_cast<double>(find_song_end(*s.host, longest_song_seconds * 44100)) / 44100.0;
  std::string title = song.title();
  for (auto& c : title) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
  }
  std::string signature(reinterpret_cast<const char*>(song.header.data() + 1080), 4);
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
      text += (i ? ", " : "") + std::to_string(song.header[952 + i]);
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
    for (uint32_t i = 0; i < song.song_length; ++i) text += " " + std::to_string(song.header[952 + i]);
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
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace modhost
