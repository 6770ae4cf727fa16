#pragma once
// The JSON reports of check, info and fix share these ways.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "song_check.h"

namespace modhost {

// Seconds to the millisecond, as the nearest double (108.32, not
// 108.32000000000001), without a negative zero.
double json_seconds(double seconds);

// A finding with its kind, effect, first cell's place (null keys without
// one), its count and message; verbose adds every cell.
nlohmann::ordered_json finding_json(const finding& f, bool verbose);

// A file name under key, and beside it under key + "_bytes" the name's bytes
// when the text cannot carry them: JSON text is UTF-8, so a name that is not
// shows each byte outside a UTF-8 character as U+FFFD under key, and then
// key_bytes holds the name with every byte outside printable ASCII, and '%',
// written %HH ("%FF.mod"); null when the name is UTF-8 and key holds it.
void put_file_name(nlohmann::ordered_json& j, const std::string& key, const std::string& name);

// Whether bytes are well-formed UTF-8.
bool is_utf8(const std::string& bytes);

// The object of a song that could not be read: file (and file_bytes) and
// error, every other key null.
nlohmann::ordered_json error_json(std::span<const char* const> keys, const std::string& file,
                                  const std::string& error);

}  // namespace modhost
