#pragma once
// The kinds of option that modhost's subcommands share, made with CLI11:
// typed values whose text is checked first, with this tool's messages
// (usage_error, exit status 2), and the shared groups of options. An option
// given twice counts the last time; each of its values must be good.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"

namespace modhost {

// A whole number lo..hi stored into target; the help shows its default.
CLI::Option* whole_number_option(CLI::App& app, const std::string& names, const std::string& value_name,
                                 const std::string& description, uint32_t& target, uint32_t lo,
                                 uint32_t hi);
// Likewise for a value that may be absent; shown_default "" shows none.
CLI::Option* whole_number_option(CLI::App& app, const std::string& names, const std::string& value_name,
                                 const std::string& description, const std::string& shown_default,
                                 std::optional<uint32_t>& target, uint32_t lo, uint32_t hi);
// A number of seconds 0..3600.
CLI::Option* seconds_option(CLI::App& app, const std::string& names, const std::string& description,
                            const std::string& shown_default, std::optional<double>& target);
// A value whose text parse turns into target (or throws usage_error).
CLI::Option* text_option(CLI::App& app, const std::string& names, const std::string& value_name,
                         const std::string& description, const std::string& shown_default,
                         std::function<void(const std::string&)> parse);
// A flag that takes no value ("--json=yes" is bad usage).
CLI::Option* flag_option(CLI::App& app, const std::string& names, const std::string& description,
                         bool& target);

void output_option(CLI::App& app, options& o, const std::string& description,
                   const std::string& shown_default);
// One flag for "do it anyway"; what: what it does for this subcommand.
void force_option(CLI::App& app, options& o, const std::string& what);
extern const char* const replace_output;     // what --force does for a subcommand that writes
extern const char* const unknown_signature;  // and for one that reads songs
std::string replace_or_unknown();           // both
void quiet_option(CLI::App& app, options& o, const std::string& description);
// -j N: how many of the songs given go at once.
void jobs_option(CLI::App& app, options& o);

// The channels a render, play or check hears: --mute, --solo.
void channel_options(CLI::App& app, options& o);
// --timing vblank|cia: the tracker's timing over the guess (check, fix).
void timing_option(CLI::App& app, options& o);
void rate_option(CLI::App& app, options& o);
void echo_option(CLI::App& app, options& o);
void volume_option(CLI::App& app, options& o);
void buffer_option(CLI::App& app, options& o);
// render and play: the song as the handheld plays it.
void song_options(CLI::App& app, options& o);

// "1,3": channel numbers from 1, as trackers show them, as bits from bit 0.
uint32_t parse_channels(const std::string& option, const std::string& text);

}  // namespace modhost
