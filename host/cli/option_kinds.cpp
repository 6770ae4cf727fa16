#include "option_kinds.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace modhost {
namespace {

constexpr uint32_t rate_min = 4000;
constexpr uint32_t rate_max = 65535;  // sample_rate is a 16-bit field
constexpr double seconds_max = 3600.0;
constexpr uint32_t buffer_max = 65535;  // the engine counts frames in 16 bits
constexpr uint32_t echo_ticks_max = 255;
constexpr uint32_t echo_feedback_max = 255;
constexpr uint32_t loops_max = 1000;
constexpr uint32_t channels_max = 8;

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

// The option's own name for messages: its long name where it has one.
std::string option_name(const std::string& names) {
  std::string last = names.substr(names.rfind(',') + 1);
  return last;
}

// A check of the text before CLI11 converts it: usage_error with this tool's
// message, or the text in the plain form CLI11's conversion reads as meant
// (it reads a leading 0 as octal). No description, so the help shows the
// value name alone.
CLI::Validator text_check(std::function<std::string(const std::string&)> plain) {
  return CLI::Validator(
      [plain = std::move(plain)](std::string& text) {
        text = plain(text);
        return std::string();
      },
      "");
}

std::string plain_number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

CLI::Option* value_settings(CLI::Option* opt, const std::string& value_name) {
  return opt->type_name(value_name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace

const char* const replace_output = "replace an output that exists (without it: one line, and the song is skipped)";
const char* const unknown_signature = "read a module whose signature is not a well-known one";

std::string replace_or_unknown() { return std::string(replace_output) + "; " + unknown_signature; }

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

CLI::Option* whole_number_option(CLI::App& app, const std::string& names, const std::string& value_name,
                                 const std::string& description, uint32_t& target, uint32_t lo,
                                 uint32_t hi) {
  const std::string name = option_name(names);
  CLI::Option* opt = app.add_option(names, target, description);
  opt->transform(text_check([name, lo, hi](const std::string& text) { return std::to_string(parse_uint(name, text, lo, hi)); }));
  return value_settings(opt, value_name)->capture_default_str();
}

CLI::Option* whole_number_option(CLI::App& app, const std::string& names, const std::string& value_name,
                                 const std::string& description, const std::string& shown_default,
                                 std::optional<uint32_t>& target, uint32_t lo, uint32_t hi) {
  const std::string name = option_name(names);
  CLI::Option* opt = app.add_option_function<uint32_t>(
      names, [&target](const uint32_t& v) { target = v; }, description);
  opt->transform(text_check([name, lo, hi](const std::string& text) { return std::to_string(parse_uint(name, text, lo, hi)); }));
  value_settings(opt, value_name);
  if (!shown_default.empty()) opt->default_str(shown_default);
  return opt;
}

CLI::Option* seconds_option(CLI::App& app, const std::string& names, const std::string& description,
                            const std::string& shown_default, std::optional<double>& target) {
  const std::string name = option_name(names);
  CLI::Option* opt = app.add_option_function<double>(
      names, [&target](const double& v) { target = v; }, description);
  opt->transform(text_check([name](const std::string& text) { return plain_number(parse_seconds(name, text)); }));
  value_settings(opt, "S");
  if (!shown_default.empty()) opt->default_str(shown_default);
  return opt;
}

CLI::Option* text_option(CLI::App& app, const std::string& names, const std::string& value_name,
                         const std::string& description, const std::string& shown_default,
                         std::function<void(const std::string&)> parse) {
  CLI::Option* opt = app.add_option_function<std::string>(names, std::move(parse), description);
  value_settings(opt, value_name);
  if (!shown_default.empty()) opt->default_str(shown_default);
  return opt;
}

CLI::Option* flag_option(CLI::App& app, const std::string& names, const std::string& description,
                         bool& target) {
  return app.add_flag(names, target, description)->disable_flag_override()->default_str("off");
}

void output_option(CLI::App& app, options& o, const std::string& description,
                   const std::string& shown_default) {
  CLI::Option* opt = app.add_option("-o,--output", o.output, description);
  value_settings(opt, "OUT");
  if (!shown_default.empty()) opt->default_str(shown_default);
}

void force_option(CLI::App& app, options& o, const std::string& what) {
  flag_option(app, "--force", "do it anyway: " + what, o.force);
}

void quiet_option(CLI::App& app, options& o, const std::string& description) {
  flag_option(app, "-q,--quiet", description, o.quiet);
}

void jobs_option(CLI::App& app, options& o) {
  whole_number_option(app, "-j,--jobs", "N",
                      "how many songs go at once, 1 to 1024; reports and outputs come in the "
                      "order the songs were given",
                      "one for each processor available", o.jobs, 1, 1024);
}

void channel_options(CLI::App& app, options& o) {
  text_option(app, "--mute", "N,...", "silence these channels (numbered from 1), echo sends included",
              "none", [&o](const std::string& v) { o.mute = parse_channels("--mute", v); });
  text_option(app, "--solo", "N,...", "silence every channel but these", "none",
              [&o](const std::string& v) { o.solo = parse_channels("--solo", v); });
}

void timing_option(CLI::App& app, options& o) {
  text_option(app, "--timing", "vblank|cia",
              "how the song's tracker reads F of 32 or more: as a speed of 20 ms ticks (vblank) or as a "
              "tempo (cia)",
              "as check guesses it", [&o](const std::string& v) {
                if (v != "vblank" && v != "cia") throw usage_error("--timing wants vblank or cia, not '" + v + "'");
                o.timing = v;
              });
}

void rate_option(CLI::App& app, options& o) {
  whole_number_option(app, "--rate", "HZ", "output rate, 4000 to 65535", o.rate, rate_min, rate_max);
}

void echo_option(CLI::App& app, options& o) {
  text_option(app, "--echo", "TICKS:FB",
              "echo of TICKS ticks (1 to 255), feedback FB/256 (0 to 255); after the song the "
              "tail rings out for TICKS ticks",
              "none", [&o](const std::string& v) { o.echo = parse_echo(v); });
}

void volume_option(CLI::App& app, options& o) {
  whole_number_option(app, "--volume", "V", "master volume in 1/256, 0 to 4096", o.volume, 0,
                      master_volume_max);
}

void buffer_option(CLI::App& app, options& o) {
  whole_number_option(app, "--buffer", "FRAMES", "frames per engine call, 1 to 65535", o.buffer, 1,
                      buffer_max);
}

void song_options(CLI::App& app, options& o) {
  rate_option(app, o);
  seconds_option(app, "--seconds", "exactly round(S x rate) frames, 0 to 3600", "to the song's end",
                 o.seconds);
  whole_number_option(app, "--loops", "N",
                      "play through the song's return point N times, 0 to 1000; 0: until --seconds or "
                      "30 minutes",
                      o.loops, 0, loops_max);
  seconds_option(app, "--fade", "the last S seconds fade to silence, 0 to 3600", "none", o.fade);
  text_option(app, "--mode", "song|pattern", "pattern loops the starting pattern", "song",
              [&o](const std::string& v) {
                if (v == "song") o.pattern_mode = false;
                else if (v == "pattern") o.pattern_mode = true;
                else throw usage_error("--mode wants song or pattern, not '" + v + "'");
              });
  whole_number_option(app, "--order", "N", "start at order position N", "0", o.order, 0, 127);
  echo_option(app, o);
  volume_option(app, o);
  buffer_option(app, o);
  channel_options(app, o);
}

}  // namespace modhost
