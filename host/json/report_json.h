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

// The object of a song that could not be read: file and error, every other
// key null.
nlohmann::ordered_json error_json(std::span<const char* const> keys, const std::string& file,
                                  const std::string& error);

}  // namespace modhost
