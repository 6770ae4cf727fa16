// E6x loops unrolled into order positions, which the engine plays: a loop
// of rows a..b played x more times becomes, at every position of its
// pattern, x positions of a copy of the pattern whose E6x is a D to row a
// (the first plays from row 0, the others from row a), then the pattern
// itself with its E6x and E60 cleared, played on from row a. B targets and
// the restart position follow the positions they named. Only a pattern
// with one loop (its E6x and its E60, if any, in one channel; no B, D or
// EEx within the loop) is unrolled, within 128 positions, 64 patterns and the converters'
// 1,000,000 bytes, and only where the tracker then reads the song row for
// row as it read the original.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "command_rules.h"
#include "fix_pass.h"
#include "format/file_limit.h"
#include "song_fix.h"

namespace fix_detail {
namespace {

constexpr uint32_t most_patterns = 64;

struct loop_of_pattern {
  uint32_t pattern = 0;
  uint32_t channel = 0;
  uint32_t start = 0;  // row a, its E60
  uint32_t end = 0;    // row b, its E6x
  uint32_t times = 0;  // x
};

std::optional<loop_of_pattern> single_loop(const song_file& song, uint32_t pattern) {
  std::optional<loop_of_pattern> loop;
  int32_t start = -1;
  uint32_t start_channel = 0, starts = 0;
  for (uint32_t r = 0; r < mod::pattern_rows; ++r) {
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      const uint8_t* cell = song.patterns.data() + size_t{pattern} * song.pattern_bytes() + (size_t{r} * song.num_channels + c) * 4;
      const uint32_t command = cell_command(cell), x = cell_param(cell);
      if (command != 14 || (x >> 4) != 6) continue;
      if ((x & 15u) == 0) {
        start = static_cast<int32_t>(r);
        start_channel = c;
        ++starts;
      } else {
        if (loop) return std::nullopt;  // two loops
        loop = loop_of_pattern{pattern, c, 0, r, x & 15u};
      }
    }
  }
  // Without an E60 the loop starts at row 0 (where the tracker reads the
  // song otherwise, the unrolled song is not kept).
  if (!loop || starts > 1 || (starts == 1 && (start_channel != loop->channel || start > static_cast<int32_t>(loop->end))))
    return std::nullopt;
  loop->start = starts == 1 ? static_cast<uint32_t>(start) : 0;
  for (uint32_t r = loop->start; r <= loop->end; ++r) {
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      const uint8_t* cell = song.patterns.data() + size_t{pattern} * song.pattern_bytes() + (size_t{r} * song.num_channels + c) * 4;
      const uint32_t command = cell_command(cell), x = cell_param(cell);
      if (command == 11 || command == 13 || (command == 14 && (x >> 4) == 14)) return std::nullopt;
    }
  }
  return loop;
}

// Whether two tracker walks play the same rows at the same times, the
// second's patterns read through `stands_for`.
bool same_rows(const song_walk& was, const song_walk& now, const std::vector<uint32_t>& stands_for) {
  if (was.rows.size() != now.rows.size() || std::fabs(was.seconds - now.seconds) > 1e-6) return false;
  for (size_t i = 0; i < was.rows.size(); ++i) {
    const walked_row& a = was.rows[i];
    const walked_row& b = now.rows[i];
    if (a.pattern != stands_for[b.pattern] || a.row != b.row || std::fabs(a.start_seconds - b.start_seconds) > 1e-6)
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> unroll_loops(const std::vector<uint8_t>& module, const song_file& song,
                                                 const song_walk& tracker, tracker_timing timing, double cap_seconds,
                                                 signature_rule rule, entry_groups& mended) {
  const uint32_t positions = std::min<uint32_t>(song.song_length, mod::order_table_size);
  if (song.source != song_source::module_file || tracker.breaks() == break_reading::row_0) return std::nullopt;
  if (module.size() < mod::header_size + size_t{song.pattern_count} * song.pattern_bytes()) return std::nullopt;
  std::vector<loop_of_pattern> loops;
  for (uint32_t i = 0; i < positions; ++i) {
    const uint32_t p = song.header[mod::order_table_offset + i];
    if (std::any_of(loops.begin(), loops.end(), [&](const loop_of_pattern& l) { return l.pattern == p; })) continue;
    if (const std::optional<loop_of_pattern> loop = single_loop(song, p)) loops.push_back(*loop);
  }
  if (loops.empty()) return std::nullopt;
  // The new order list and where each old position went.
  std::vector<uint32_t> order;
  std::vector<uint32_t> moved(mod::order_table_size, 0);
  for (uint32_t i = 0; i < positions; ++i) {
    const uint32_t p = song.header[mod::order_table_offset + i];
    moved[i] = static_cast<uint32_t>(order.size());
    const auto loop = std::find_if(loops.begin(), loops.end(), [&](const loop_of_pattern& l) { return l.pattern == p; });
    if (loop != loops.end()) {
      const auto copy = song.pattern_count + static_cast<uint32_t>(loop - loops.begin());
      for (uint32_t t = 0; t < loop->times; ++t) order.push_back(copy);
    }
    order.push_back(p);
  }
  const size_t added_bytes = loops.size() * size_t{song.pattern_bytes()};
  if (order.size() > mod::order_table_size || song.pattern_count + loops.size() > most_patterns ||
      module.size() + added_bytes > converter_file_limit)
    return std::nullopt;

  std::vector<uint8_t> out(module.begin(), module.begin() + mod::header_size);
  for (uint32_t i = 0; i < mod::order_table_size; ++i) {
    const uint32_t from = static_cast<uint32_t>(i - order.size() + positions);  // the old tail, shifted
    out[mod::order_table_offset + i] =
        i < order.size() ? static_cast<uint8_t>(order[i])
                         : (from < mod::order_table_size ? song.header[mod::order_table_offset + from] : 0);
  }
  out[mod::song_length_offset] = static_cast<uint8_t>(order.size());
  if (song.header[mod::song_length_offset + 1] < positions)
    out[mod::song_length_offset + 1] = static_cast<uint8_t>(moved[song.header[mod::song_length_offset + 1]]);
  const size_t patterns_at = mod::header_size;
  const size_t patterns_end = patterns_at + size_t{song.pattern_count} * song.pattern_bytes();
  out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(patterns_at),
             module.begin() + static_cast<std::ptrdiff_t>(patterns_end));
  auto cell_in = [&](uint32_t pattern, uint32_t row, uint32_t channel) {
    return out.data() + patterns_at + size_t{pattern} * song.pattern_bytes() + (size_t{row} * song.num_channels + channel) * 4;
  };
  for (const loop_of_pattern& l : loops) {
    const size_t at = out.size();
    out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(patterns_at + size_t{l.pattern} * song.pattern_bytes()),
               module.begin() + static_cast<std::ptrdiff_t>(patterns_at + size_t{l.pattern + 1} * song.pattern_bytes()));
    const auto copy = static_cast<uint32_t>((at - patterns_at) / song.pattern_bytes());
    // The copy: its E6x a D to the loop's start, as the song reads D.
    const uint32_t a = l.start;
    const uint32_t d = tracker.breaks() == break_reading::engine_rows ? a : (a / 10) << 4 | a % 10;
    // The pattern itself plays the last pass and on; neither keeps the E60.
    for (const uint32_t p : {copy, l.pattern}) {
      uint8_t* start = cell_in(p, l.start, l.channel);
      if (cell_command(start) == 14 && cell_param(start) == 0x60) set_command(start, 0, 0);
    }
    set_command(cell_in(copy, l.end, l.channel), 13, d);
    set_command(cell_in(l.pattern, l.end, l.channel), 0, 0);
  }
  out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(patterns_end), module.end());
  // B names the position it named before.
  const auto all_patterns = static_cast<uint32_t>(song.pattern_count + loops.size());
  for (uint32_t p = 0; p < all_patterns; ++p) {
    for (uint32_t r = 0; r < mod::pattern_rows; ++r) {
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        uint8_t* cell = cell_in(p, r, c);
        if (cell_command(cell) == 11 && cell_param(cell) < positions) set_command(cell, 11, moved[cell_param(cell)]);
      }
    }
  }
  // The tracker must read the song as it read the original, row for row.
  const parse_result parsed = parse_song(out, rule);
  if (!parsed.song || parsed.song->pattern_count != all_patterns) return std::nullopt;
  std::vector<uint32_t> stands_for(256);
  for (uint32_t p = 0; p < 256; ++p) stands_for[p] = p;
  for (size_t k = 0; k < loops.size(); ++k) stands_for[song.pattern_count + k] = loops[k].pattern;
  if (!same_rows(tracker, walk_tracker(*parsed.song, timing, cap_seconds), stands_for)) return std::nullopt;
  for (size_t k = 0; k < loops.size(); ++k) {
    const loop_of_pattern& l = loops[k];
    mended.add_file(finding_kind::command,
                    text_of("E6x (pattern loop) in pattern %u, rows %u to %u played %u more times: the engine does "
                            "nothing with it: unrolled into order positions, a copy of the pattern (pattern %u) "
                            "whose E6x is a D to row %u before the pattern itself at each of its positions",
                            l.pattern, l.start, l.end, l.times, song.pattern_count + static_cast<uint32_t>(k), l.start));
  }
  return out;
}

}  // namespace fix_detail
