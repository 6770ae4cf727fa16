#pragma once
// The check's report (song_report.h) as JSON: one object a song.

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "song_report.h"

namespace modhost {

// The keys of a song's object, in order; an unreadable song's has them all,
// null but for file and error (error_json in report_json.h).
std::span<const char* const> check_report_keys();

// The report of the song in `file`; verbose lists every cell of a repeated
// finding.
nlohmann::ordered_json check_report_json(const check_report& report, const std::string& file, bool verbose);

}  // namespace modhost
