#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "channel_state.h"
#include "records.h"
#include "song_session.h"
#include "sound_file.h"
#include "tables.h"

namespace modhost {
namespace {

constexpr uint64_t longest_song_seconds = 30 * 60;
constexpr uint32_t render_copy_bytes = 60001;  // indices 0..60000
constexpr uint32_t capture_bytes = 60000;
constexpr uint32_t capture_call_values = 1024;

std::string position_text(engine_host& host) {
  song_clock c = host.clock();
  uint32_t channels = host.state().num_channels;
  uint32_t row = channels ? c.row_offset / channels : 0;
  return "order " + std::to_string(c.order_pos) + " row " + std::to_string(row);
}

uint64_t seconds_to_frames(double seconds, uint32_t rate) {
  return static_cast<uint64_t>(std::llround(seconds * rate));
}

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

// Writes the bytes of an 8-bit buffer (render copy, capture) to path.
void write_bytes(const std::string& path, const uint8_t* bytes, uint32_t count, uint32_t rate) {
  sound_writer out(path, byte_format_for(path), rate, 1);
  out.write8(reinterpret_cast<const int8_t*>(bytes), count);
  out.commit();
}

}  // namespace

layout_options layout_for(const options& o) {
  layout_options l;
  l.sample_rate = o.rate;
  l.pattern_loop = o.pattern_mode;
  l.start_order = o.order.value_or(0);
  l.echo_ticks = o.echo.ticks;
  l.echo_feedback = o.echo.feedback;
  l.master_volume = o.volume;
  return l;
}

void check_order(const song_session& s, const options& o) {
  if (o.order && *o.order >= s.song.song_length) {
    throw usage_error("--order " + std::to_string(*o.order) + " is past the song's " +
                      std::to_string(s.song.song_length) + " order positions");
  }
}

std::string default_output(const std::string& input, const std::string& ending) {
  std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
  auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  if (base.empty() || base == "." || base == "..") base = "song";
  return base + ending;
}

uint64_t run_plan(engine_host& host, const render_plan& plan, const frame_sink& sink,
                  progress_bar* bar) {
  std::vector<int16_t> buffer(2u * plan.buffer);
  uint64_t done = 0;
  auto play = [&](uint64_t frames) {
    while (frames > 0) {
      auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, plan.buffer));
      std::fill(buffer.begin(), buffer.begin() + 2 * n, int16_t{0});
      host.call(buffer.data(), n);
      sink(buffer.data(), n);
      frames -= n;
      done += n;
      if (bar && bar->enabled()) bar->update(done, position_text(host));
    }
  };
  play(plan.main_frames);
  if (plan.echo_tail_ticks > 0) {
    host.set_mode(0);
    song_clock c = host.clock();
    play(static_cast<uint64_t>(plan.echo_tail_ticks) * static_cast<uint64_t>(c.tick_len >> 8));
  }
  if (bar) bar->finish();
  return done;
}

render_plan song_plan(engine_host& host, const options& o) {
  render_plan plan;
  plan.buffer = o.buffer;
  if (o.seconds) {
    plan.main_frames = seconds_to_frames(*o.seconds, o.rate);
  } else {
    plan.main_frames = find_song_end(host, longest_song_seconds * o.rate);
    plan.echo_tail_ticks = o.echo.ticks;
  }
  return plan;
}

int run_render(const options& o) {
  std::string out_path = o.output.empty() ? default_output(o.input, ".wav") : o.output;
  pcm_format format = pcm_format_for(out_path);
  if (out_path != "-" && out_path == o.input) throw usage_error(out_path + ": output would replace the song");
  song_session s = open_song(o.input, layout_for(o), o.copy8.empty() ? 0 : render_copy_bytes + 16, o.force);
  check_order(s, o);
  check_writable(out_path);
  if (!o.copy8.empty()) check_writable(o.copy8);

  engine_host& host = *s.host;
  render_plan plan = song_plan(host, o);

  uint32_t copy_address = 0;
  if (!o.copy8.empty()) {
    copy_address = host.memory().allocate(render_copy_bytes, 4);
    player_state& st = host.state();
    st.render_buf = swap32(copy_address);
    st.render_pos = 0;
    st.render_step = static_cast<int32_t>(swap32(o.copy_step));
  }

  sound_writer out(out_path, format, o.rate, 2);
  progress_bar bar(format != pcm_format::stdout_raw16 && progress_bar::stderr_is_terminal(),
                   plan.main_frames, o.rate);
  run_plan(host, plan, [&](const int16_t* f, uint32_t n) { out.write16(f, n); }, &bar);

  if (!o.copy8.empty()) {
    auto produced = static_cast<int32_t>(swap32(static_cast<uint32_t>(host.state().render_pos)));
    uint32_t count = static_cast<uint32_t>(std::clamp<int32_t>(produced, 0, render_copy_bytes));
    write_bytes(o.copy8, host.memory().at(copy_address), count, std::max<uint32_t>(1, o.rate / o.copy_step));
  }
  out.commit();
  return 0;
}

int run_info(const options& o) {
  song_session s = open_song(o.input, layout_options{}, 0, o.force);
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

int run_preview(const options& o) {
  std::string out_path =
      o.output.empty() ? default_output(o.input, "-s" + std::to_string(o.sample) + ".wav") : o.output;
  pcm_format format = pcm_format_for(out_path);
  layout_options l = layout_for(o);
  song_session s = open_song(o.input, l, 0, o.force);
  check_writable(out_path);
  const size_t index = o.sample - 1;
  const song_sample& sm = s.song.samples[index];
  if (sm.length == 0 || s.layout.sample_data[index] == 0) {
    throw file_error(o.input + ": sample " + std::to_string(o.sample) + " is empty");
  }

  engine_host& host = *s.host;
  static const std::array<uint16_t, 960> periods = make_period_table();
  uint32_t period = periods[(sm.finetune & 15u) * 60u + o.note];
  uint32_t step = period ? s.layout.step_base / period : 0;
  uint32_t loop_end = sm.loop_start + sm.loop_len;
  bool loops = sm.loop_len > 2;

  // The preview record as a note start would leave a voice; its eight
  // exchanged fields are big-endian between calls.
  channel_state rec{};
  static const char order[] = "ASDCRW";
  for (char c : directive_letters(sm.name)) rec.flags |= 1u << (std::strchr(order, c) - order);
  rec.cutoff = 255;
  rec.res_shift = 1;
  rec.volume = static_cast<int8_t>(sm.volume);
  rec.echo_send = static_cast<int32_t>(echo_level(sm.name));
  rec.data = s.layout.sample_data[index];
  rec.step = static_cast<int32_t>(step);
  rec.glide_target = static_cast<int32_t>(step);
  rec.length = static_cast<uint16_t>(sm.length);
  rec.loop_start = static_cast<uint16_t>(sm.loop_start);
  rec.loop_len = static_cast<uint16_t>(sm.loop_len);
  rec.end = static_cast<uint16_t>(loops ? loop_end : sm.length);
  store_preview(host.memory(), s.layout.preview, rec);
  host.set_mode(1);

  render_plan plan;
  plan.buffer = o.buffer;
  if (o.seconds) {
    plan.main_frames = seconds_to_frames(*o.seconds, o.rate);
  } else if (loops || step == 0) {
    plan.main_frames = 2ull * o.rate;
  } else {
    // Until the voice runs off the sample's end, at most a minute.
    uint64_t frames = ((static_cast<uint64_t>(sm.length) << 16) + step - 1) / step;
    plan.main_frames = std::min<uint64_t>(frames, 60ull * o.rate);
  }
  plan.echo_tail_ticks = o.seconds ? 0 : o.echo.ticks;

  sound_writer out(out_path, format, o.rate, 2);
  progress_bar bar(format != pcm_format::stdout_raw16 && progress_bar::stderr_is_terminal(),
                   plan.main_frames, o.rate);
  run_plan(host, plan, [&](const int16_t* f, uint32_t n) { out.write16(f, n); }, &bar);
  out.commit();
  return 0;
}

int run_capture(const options& o) {
  if (o.output == "-") throw usage_error("capture writes a file, not standard output");
  check_writable(o.output);
  mono_input in = read_mono16(o.input);

  auto memory = std::make_unique<arena>(player_state_extent + capture_bytes + 256);
  uint32_t state_address = memory->allocate(sizeof(player_state), 4);
  uint32_t buffer_address = memory->allocate(capture_bytes, 4);
  // Capture needs only its buffer and index; the rest is a song's starting
  // block, harmless should a call ever play.
  player_state st = song_start_state();
  st.mode = 0;
  st.capture_buf = buffer_address;
  st.capture_count = static_cast<int32_t>(o.capture_start);
  store_player_state(*memory, state_address, st);

  engine_host host(std::move(memory), state_address);
  size_t next = 0;
  while (next < in.values.size() && host.state().capture_count < static_cast<int32_t>(capture_bytes)) {
    auto n = static_cast<uint32_t>(std::min<size_t>(capture_call_values, in.values.size() - next));
    host.call_capture(in.values.data() + next, n);
    next += n;
  }
  auto filled = static_cast<uint32_t>(std::clamp<int32_t>(host.state().capture_count, 0, capture_bytes));
  uint32_t first = std::min(o.capture_start, filled);
  write_bytes(o.output, host.memory().at(buffer_address + first), filled - first, in.rate);
  return 0;
}

}  // namespace modhost
