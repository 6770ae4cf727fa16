// The guard over the form's mends: the fixed song must play in step with
// the tracker's reading of the original at least as long as the original
// does. Where it parts sooner, the form mends of the row the handheld
// played just before the parting (or the nearest mended row before it) are
// taken back and said, and the song measured again, until it plays in step
// at least as long or no form mend is left to take back.

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "fix_pass.h"
#include "song_timeline.h"

namespace fix_detail {
namespace {

bool steers_time(uint32_t command, uint32_t x) {
  return command == 11 || command == 13 || command == 15 || (command == 14 && (x >> 4) == 14);
}

// The form cells of a row that the fix changed.
std::vector<uint32_t> form_changes(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                   const song_file& song, uint32_t pattern, uint32_t row) {
  std::vector<uint32_t> channels;
  for (uint32_t c = 0; c < song.num_channels; ++c) {
    const size_t at = mod::header_size + size_t{pattern} * song.pattern_bytes() + (size_t{row} * song.num_channels + c) * 4;
    if (at + 4 > before.size() || at + 4 > after.size()) continue;
    const uint8_t* b = before.data() + at;
    const uint8_t* a = after.data() + at;
    const bool changed = cell_command(a) != cell_command(b) || cell_param(a) != cell_param(b);
    if (changed && (steers_time(cell_command(a), cell_param(a)) || steers_time(cell_command(b), cell_param(b))))
      channels.push_back(c);
  }
  return channels;
}

}  // namespace

double in_step_seconds(const song_walk& handheld, const song_file& song, const song_walk& tracker,
                       tracker_timing timing) {
  return measure_in_step(timeline_of(tracker), handheld, song,
                         tracker_rules{timing, tracker.breaks(), tracker.tempos_beside_speeds})
      .seconds;
}

void guard_form(std::vector<uint8_t>& module, const std::vector<uint8_t>& unmended, const song_file& unmended_song,
                const song_walk& tracker, tracker_timing timing, double before_seconds, double cap_seconds, signature_rule rule,
                const std::vector<std::vector<size_t>>& units, std::set<size_t>& taken_back,
                std::vector<finding>& mended, std::vector<finding>& left) {
  for (;;) {
    const parse_result parsed = parse_song(module, rule);
    if (!parsed.song) return;
    const song_walk handheld = walk_handheld(*parsed.song, cap_seconds);
    const in_step_measure now = measure_in_step(timeline_of(tracker), handheld, *parsed.song,
                                                tracker_rules{timing, tracker.breaks(), tracker.tempos_beside_speeds});
    if (now.seconds + 1e-9 >= before_seconds || !now.first_parting) return;
    // The row that makes them part when it holds a form mend, else the
    // nearest row played before the parting that holds one.
    std::optional<std::pair<uint32_t, uint32_t>> culprit;
    auto mended_form = [&](uint32_t pattern, uint32_t row) {
      return taken_back.count(row_key(pattern, row)) == 0 &&
             !form_changes(unmended, module, unmended_song, pattern, row).empty();
    };
    const timeline_row& cause = now.first_parting->cause_row;
    if (mended_form(cause.pattern, cause.row)) culprit = {cause.pattern, cause.row};
    size_t parting = 0;
    while (parting < handheld.rows.size() && handheld.rows[parting].start_seconds <= now.seconds + 1e-9) ++parting;
    for (size_t i = parting; i-- > 0 && !culprit;) {
      const walked_row& r = handheld.rows[i];
      if (mended_form(r.pattern, r.row)) culprit = {r.pattern, r.row};
    }
    if (!culprit) return;
    const auto [pattern, row] = *culprit;
    taken_back.insert(row_key(pattern, row));
    // The cells to take back: the row's form changes, with every cell of
    // the mends they belong to.
    const uint32_t channels = unmended_song.num_channels;
    auto offset_of = [&](uint32_t p, uint32_t r, uint32_t c) {
      return mod::header_size + size_t{p} * unmended_song.pattern_bytes() + (size_t{r} * channels + c) * 4;
    };
    std::set<size_t> cells;
    for (uint32_t c : form_changes(unmended, module, unmended_song, pattern, row)) {
      const size_t at = offset_of(pattern, row, c);
      cells.insert(at);
      for (const std::vector<size_t>& unit : units)
        if (std::find(unit.begin(), unit.end(), at) != unit.end()) cells.insert(unit.begin(), unit.end());
    }
    for (size_t at : cells) {
      const size_t index = (at - mod::header_size) / 4;
      const auto p = static_cast<uint32_t>(index / (size_t{mod::pattern_rows} * channels));
      const auto r = static_cast<uint32_t>(index / channels % mod::pattern_rows);
      const auto c = static_cast<uint32_t>(index % channels);
      // Every row of a mend taken back stays as it is: the mend is not
      // made again another way.
      taken_back.insert(row_key(p, r));
      uint8_t* cell = module.data() + at;
      const uint8_t* was = unmended.data() + at;
      if (cell_command(cell) == cell_command(was) && cell_param(cell) == cell_param(was)) continue;
      const uint32_t had_command = cell_command(cell), had_param = cell_param(cell);
      set_command(cell, cell_command(was), cell_param(was));
      for (finding& f : mended) {
        std::erase_if(f.cells, [&](const cell_place& at_place) {
          return at_place.pattern == p && at_place.row == r && at_place.channel == c + 1;
        });
      }
      cell_place place{0, p, r, c + 1, cell_command(was), cell_param(was),
                       command_text(had_command, had_param) + " not written"};
      for (const walked_row& played : handheld.rows) {
        if (played.pattern == p && played.row == r) {
          place.order = played.order;
          break;
        }
      }
      left.push_back({finding_kind::command,
                      text_of("a mend of the song's form left out: with it the song would part from the tracker "
                              "sooner (in step for %.3f s instead of %.3f s)",
                              now.seconds, before_seconds),
                      {place},
                      std::nullopt});
    }
    std::erase_if(mended, [](const finding& f) { return f.cells.empty() && !f.sample && f.kind == finding_kind::command; });
  }
}

}  // namespace fix_detail
