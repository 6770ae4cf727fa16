// libopenmpt as an oracle: a song rendered through it, its order, pattern
// and row recorded every millisecond. The tests compare the tracker reading
// of check with it row for row. Without libopenmpt at build time every call
// gives none, and the tests that need it skip.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// A row as libopenmpt plays it: where it starts, to the millisecond.
struct oracle_row {
  std::uint32_t order = 0;
  std::uint32_t pattern = 0;
  std::uint32_t row = 0;
  double start_seconds = 0;
};

struct oracle_timeline {
  // Runs of one position, in play order: a row that plays again straight
  // after itself (a loop of one row, a delay) shows as one run.
  std::vector<oracle_row> rows;
  double seconds = 0;            // the first subsong's length (get_duration_seconds)
  std::uint32_t channels = 0;    // the channels libopenmpt reads
  std::string version;           // libopenmpt's library version
};

// Whether the tests have libopenmpt.
bool have_openmpt();

// The song played once from its start, up to max_seconds; none when
// libopenmpt is missing or does not load the bytes.
std::optional<oracle_timeline> openmpt_timeline(std::span<const std::uint8_t> bytes, double max_seconds = 1800);

}  // namespace test_support
