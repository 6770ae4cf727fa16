// E6x loops unrolled into order positions, which the engine plays: a loop
// of rows a..b played x more times becomes, at every position of its
// pattern, x positions of a copy of the pattern whose E6x is a D to row a
// (the first plays from row 0, the others from row a), then the pattern
// itself with its E6x and E60 cleared, played on from row a; a pattern's
// loops one after another, each with copies of its own. B targets and the
// restart position follow the positions they named. Only loops that do
// not overlap (each E6x after the E60 of its channel; no B or D within a
// loop, no EEx on its E6x row) are unrolled, within 128 positions, 64
// patterns and the converters' 1,000,000 bytes, and only where the tracker
// then reads the song row for row as it read the original; the others are
// said with why (say_loops_left).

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
  uint32_t channel = 0;
  uint32_t start = 0;  // row a, its E60 (row 0 without one)
  uint32_t end = 0;    // row b, its E6x
  uint32_t times = 0;  // x
};

// A pattern's loops one after another: each one E6x with the E60 before it
// in its channel (since the last loop ended); none when they overlap or a
// loop holds B or D, or EEx on its E6x row.
struct loops_of_pattern {
  uint32_t pattern = 0;
  std::vector<loop_of_pattern> loops;
  uint32_t first_copy = 0;  // the number of the copy for the first loop; the others follow
};

const uint8_t* cell_of(const song_file& song, uint32_t pattern, uint32_t row, uint32_t channel) {
  return song.patterns.data() + size_t{pattern} * song.pattern_bytes() + (size_t{row} * song.num_channels + channel) * 4;
}

bool is_loop_cell(const uint8_t* cell) { return cell_command(cell) == 14 && (cell_param(cell) >> 4) == 6; }

// Why a pattern's loops cannot be unrolled, or "".
std::string loops_refused(const song_file& song, uint32_t pattern, std::vector<loop_of_pattern>* found = nullptr) {
  std::vector<loop_of_pattern> loops;
  std::vector<int32_t> start(song.num_channels, -1);  // the E60 since the last loop
  for (uint32_t r = 0; r < mod::pattern_rows; ++r) {
    for (uint32_t c = 0; c < song.num_channels; ++c) {
      const uint8_t* cell = cell_of(song, pattern, r, c);
      if (!is_loop_cell(cell)) continue;
      const uint32_t x = cell_param(cell) & 15u;
      if (x == 0) {
        start[c] = static_cast<int32_t>(r);
        continue;
      }
      // Without an E60 the first loop starts at row 0 (where the tracker
      // reads the song otherwise, the unrolled song is not kept).
      if (start[c] < 0 && !loops.empty()) return "its loops nest, or one has no E60 of its own";
      const uint32_t a = start[c] < 0 ? 0 : static_cast<uint32_t>(start[c]);
      if (!loops.empty() && a <= loops.back().end) return "its loops overlap";
      loops.push_back({c, a, r, x});
      std::fill(start.begin(), start.end(), -1);
    }
  }
  for (const loop_of_pattern& l : loops) {
    for (uint32_t r = l.start; r <= l.end; ++r) {
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const uint8_t* cell = cell_of(song, pattern, r, c);
        const uint32_t command = cell_command(cell), x = cell_param(cell);
        if (command == 11 || command == 13) return "a loop holds B or D";
        // The loop's E6x row held by EEx: unrolled, libopenmpt plays other
        // rows there than the walks read, so it is left.
        if (r == l.end && command == 14 && (x >> 4) == 14 && (x & 15u) != 0) return "a loop's E6x row holds EEx";
      }
    }
  }
  if (found != nullptr) *found = std::move(loops);
  return "";
}

std::vector<loop_of_pattern> loops_in(const song_file& song, uint32_t pattern) {
  std::vector<loop_of_pattern> loops;
  return loops_refused(song, pattern, &loops).empty() ? loops : std::vector<loop_of_pattern>{};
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

// The song with the loops of `patterns` unrolled, their copies numbered
// from the song's pattern count on; none past the song's limits or where
// the tracker would read it otherwise than `tracker`.
std::optional<std::vector<uint8_t>> unrolled(const std::vector<uint8_t>& module, const song_file& song,
                                             const song_walk& tracker, tracker_timing timing, double cap_seconds,
                                             signature_rule rule, std::vector<loops_of_pattern> patterns) {
  const uint32_t positions = std::min<uint32_t>(song.song_length, mod::order_table_size);
  uint32_t copies = 0;
  for (loops_of_pattern& looped : patterns) {
    looped.first_copy = song.pattern_count + copies;
    copies += static_cast<uint32_t>(looped.loops.size());
  }
  // The new order list and where each old position went.
  std::vector<uint32_t> order;
  std::vector<uint32_t> moved(mod::order_table_size, 0);
  for (uint32_t i = 0; i < positions; ++i) {
    const uint32_t p = song.header[mod::order_table_offset + i];
    moved[i] = static_cast<uint32_t>(order.size());
    const auto looped = std::find_if(patterns.begin(), patterns.end(), [&](const loops_of_pattern& l) { return l.pattern == p; });
    if (looped != patterns.end()) {
      for (uint32_t k = 0; k < looped->loops.size(); ++k)
        for (uint32_t t = 0; t < looped->loops[k].times && order.size() <= mod::order_table_size; ++t)
          order.push_back(looped->first_copy + k);
    }
    order.push_back(p);
  }
  const size_t added_bytes = size_t{copies} * song.pattern_bytes();
  if (order.size() > mod::order_table_size || song.pattern_count + copies > most_patterns ||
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
  auto clear_loops = [&](uint32_t pattern) {
    for (uint32_t r = 0; r < mod::pattern_rows; ++r)
      for (uint32_t c = 0; c < song.num_channels; ++c)
        if (is_loop_cell(cell_in(pattern, r, c))) set_command(cell_in(pattern, r, c), 0, 0);
  };
  for (const loops_of_pattern& looped : patterns) {
    for (uint32_t k = 0; k < looped.loops.size(); ++k) {
      const loop_of_pattern& l = looped.loops[k];
      out.insert(out.end(),
                 module.begin() + static_cast<std::ptrdiff_t>(patterns_at + size_t{looped.pattern} * song.pattern_bytes()),
                 module.begin() + static_cast<std::ptrdiff_t>(patterns_at + size_t{looped.pattern + 1} * song.pattern_bytes()));
      // The copy for loop k: its E6x a D to the loop's start, as the song
      // reads D; the loops before it are played through, those after it
      // never reached.
      const uint32_t copy = looped.first_copy + k;
      clear_loops(copy);
      const uint32_t a = l.start;
      const uint32_t d = tracker.breaks() == break_reading::engine_rows ? a : (a / 10) << 4 | a % 10;
      set_command(cell_in(copy, l.end, l.channel), 13, d);
    }
    // The pattern itself plays the last pass of the last loop and on.
    clear_loops(looped.pattern);
  }
  out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(patterns_end), module.end());
  // B names the position it named before.
  const uint32_t all_patterns = song.pattern_count + copies;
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
  for (const loops_of_pattern& looped : patterns)
    for (uint32_t k = 0; k < looped.loops.size(); ++k) stands_for[looped.first_copy + k] = looped.pattern;
  if (!same_rows(tracker, walk_tracker(*parsed.song, timing, cap_seconds), stands_for)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> unroll_loops(const std::vector<uint8_t>& module, const song_file& song,
                                                 const song_walk& tracker, tracker_timing timing, double cap_seconds,
                                                 signature_rule rule, entry_groups& mended) {
  const uint32_t positions = std::min<uint32_t>(song.song_length, mod::order_table_size);
  if (song.source != song_source::module_file || tracker.breaks() == break_reading::row_0) return std::nullopt;
  if (module.size() < mod::header_size + size_t{song.pattern_count} * song.pattern_bytes()) return std::nullopt;
  std::vector<loops_of_pattern> candidates;
  for (uint32_t i = 0; i < positions; ++i) {
    const uint32_t p = song.header[mod::order_table_offset + i];
    if (std::any_of(candidates.begin(), candidates.end(), [&](const loops_of_pattern& l) { return l.pattern == p; }))
      continue;
    std::vector<loop_of_pattern> loops = loops_in(song, p);
    if (!loops.empty()) candidates.push_back({p, std::move(loops), 0});
  }
  if (candidates.empty()) return std::nullopt;
  // All of them, or else those a tracker reads alike, one at a time.
  std::vector<loops_of_pattern> patterns = candidates;
  std::optional<std::vector<uint8_t>> out = unrolled(module, song, tracker, timing, cap_seconds, rule, patterns);
  if (!out) {
    patterns.clear();
    for (const loops_of_pattern& candidate : candidates) {
      patterns.push_back(candidate);
      if (std::optional<std::vector<uint8_t>> more = unrolled(module, song, tracker, timing, cap_seconds, rule, patterns)) {
        out = std::move(more);
      } else {
        patterns.pop_back();
      }
    }
  }
  if (!out) return std::nullopt;
  uint32_t copy = song.pattern_count;
  for (loops_of_pattern& looped : patterns) {
    looped.first_copy = copy;
    copy += static_cast<uint32_t>(looped.loops.size());
  }
  for (const loops_of_pattern& looped : patterns) {
    for (uint32_t k = 0; k < looped.loops.size(); ++k) {
      const loop_of_pattern& l = looped.loops[k];
      mended.add_file(finding_kind::command,
                      text_of("E6x (pattern loop) in pattern %u, rows %u to %u played %u more times: the engine does "
                              "nothing with it: unrolled into order positions, a copy of the pattern (pattern %u) "
                              "whose E6x is a D to row %u before the pattern itself at each of its positions",
                              looped.pattern, l.start, l.end, l.times, looped.first_copy + k, l.start),
                      finding_effect::form);
    }
  }
  return out;
}

void say_loops_left(const song_file& song, const song_walk& tracker, entry_groups& left) {
  if (song.source != song_source::module_file) return;
  if (song.patterns.size() < size_t{song.pattern_count} * song.pattern_bytes()) return;
  const uint32_t positions = std::min<uint32_t>(song.song_length, mod::order_table_size);
  std::vector<bool> seen(256, false);
  for (uint32_t o = 0; o < positions; ++o) {
    const uint32_t p = song.header[mod::order_table_offset + o];
    if (p >= song.pattern_count || seen[p]) continue;
    seen[p] = true;
    std::string why = tracker.breaks() == break_reading::row_0 ? "the song's D are read as NoiseTracker's"
                                                                : loops_refused(song, p);
    if (why.empty()) {
      why = "unrolled, the song would play in step no longer, pass its limits (128 positions, 64 patterns, "
            "1,000,000 bytes) or be read otherwise by a tracker";
    }
    for (uint32_t r = 0; r < mod::pattern_rows; ++r) {
      if (!tracker.reaches(o, r)) continue;
      for (uint32_t c = 0; c < song.num_channels; ++c) {
        const uint8_t* cell = cell_of(song, p, r, c);
        if (!is_loop_cell(cell)) continue;
        left.add(finding_kind::command, "E6x (pattern loop): the engine does nothing with it; not unrolled: " + why,
                 {o, p, r, c + 1, 14, cell_param(cell), ""});
      }
    }
  }
}

}  // namespace fix_detail
