// One pass of the fix: the cells it reads and writes, and the places its
// mends and departures are told at (fix_pass.h).

#include "fix_pass.h"

#include <algorithm>
#include <cstring>

#include "song_fix.h"

namespace fix_detail {

// A comma goes before a digit when the count of digits from it to the end is a multiple of three:
// 1234567 gets one at i = 1 (6 left) and at i = 4 (3 left), giving 1,234,567. The test for i > 0
// keeps 123456 from starting with a comma.
std::string thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string command_text(uint32_t command, uint32_t param) { return text_of("%X%02X", command, param); }

// The upper half of byte 2 belongs to the sample number, so it is kept; the parameter is cut to
// its low 8 bits.
void set_command(uint8_t* c, uint32_t command, uint32_t param) {
  c[2] = static_cast<uint8_t>((c[2] & 0xF0u) | (command & 15u));
  c[3] = static_cast<uint8_t>(param);
}

// The sample number is split over two bytes: 0x1F puts 1 in the upper half of byte 0 and F in that
// of byte 2. The lower halves, period bits and command, stay.
void set_sample(uint8_t* c, uint32_t sample) {
  c[0] = static_cast<uint8_t>((c[0] & 0x0Fu) | (sample & 0xF0u));
  c[2] = static_cast<uint8_t>((c[2] & 0x0Fu) | (sample & 0x0Fu) << 4);
}

// Cells with the same message share one entry: emplace leaves a known message's index as it is, so
// the kind given first stands.
void entry_groups::add(finding_kind kind, const std::string& message, cell_place place) {
  auto [at, fresh] = index_.emplace(message, entries_.size());
  if (fresh) entries_.push_back({kind, message, {}, std::nullopt});
  entries_[at->second].cells.push_back(std::move(place));
}

// Not entered in index_, so an equal message makes a second entry and add never puts cells in this
// one.
void entry_groups::add_file(finding_kind kind, const std::string& message, finding_effect effect,
                            std::optional<uint32_t> sample) {
  entries_.push_back({kind, message, {}, sample, effect});
}

fix_pass::fix_pass(std::vector<uint8_t>& bytes, const song_file& s, const song_walk& t, const song_walk& h,
                   tracker_timing how, entry_groups& mends, entry_groups& departures,
                   std::vector<std::vector<size_t>>& form_units)
    : module(bytes),
      original(bytes),
      song(s),
      tracker(t),
      handheld(h),
      timing(how),
      mended(mends),
      left(departures),
      units(form_units) {
  // An order table entry is a byte, so 256 patterns give each pattern it can name a slot.
  tracker_visits.resize(size_t{256} * mod::pattern_rows);
  handheld_visits.resize(size_t{256} * mod::pattern_rows);
  for (uint32_t i = 0; i < tracker.rows.size(); ++i) tracker_visits[row_key(tracker.rows[i])].push_back(i);
  for (uint32_t i = 0; i < handheld.rows.size(); ++i) handheld_visits[row_key(handheld.rows[i])].push_back(i);
  std::vector<bool> done(size_t{256} * mod::pattern_rows, false);
  // The tracker's walk goes first: a row both play is listed once, at the tracker's first order
  // position for it, and rows only the handheld plays follow.
  for (const song_walk* walk : {&tracker, &handheld}) {
    for (const walked_row& r : walk->rows) {
      if (done[row_key(r)]) continue;
      done[row_key(r)] = true;
      rows_played.emplace_back(r.order, row_key(r));
    }
  }
  handheld_song = written_for_handheld(song);
  engine_rows = breaks_give_engine_rows(song);
  jumps_for_engine = jump_then_break_as_engine(song);
  tempos_marked = timing_marked(song) == tracker_timing::vblank;
  free_marks = blank_sample_slots(song);
}

// The pointer must lie within module, since its offset is noted in the newest unit; guard_form
// takes back a unit's cells together. With no unit begun, the write goes unrecorded.
void fix_pass::write(uint8_t* at, uint32_t command, uint32_t param) {
  set_command(at, command, param);
  if (!units.empty()) units.back().push_back(static_cast<size_t>(at - module.data()));
}

size_t fix_pass::cell_offset(uint32_t pattern, uint32_t row, uint32_t channel) const {
  return mod::header_size + size_t{pattern} * song.pattern_bytes() + (size_t{row} * song.num_channels + channel) * 4;
}

// Null when the module ends before the cell does. Resizing module makes earlier pointers invalid.
uint8_t* fix_pass::cell(uint32_t pattern, uint32_t row, uint32_t channel) {
  const size_t at = cell_offset(pattern, row, channel);
  return at + 4 <= module.size() ? module.data() + at : nullptr;
}

// A cell past the end reads as four zero bytes.
std::array<uint8_t, 4> fix_pass::was(uint32_t pattern, uint32_t row, uint32_t channel) const {
  std::array<uint8_t, 4> c{};
  const size_t at = cell_offset(pattern, row, channel);
  if (at + 4 <= original.size()) std::memcpy(c.data(), original.data() + at, 4);
  return c;
}

uint8_t* fix_pass::free_cell(uint32_t pattern, uint32_t row, uint32_t from) {
  for (uint32_t c = from; c < song.num_channels; ++c) {
    uint8_t* at = cell(pattern, row, c);
    if (at != nullptr && command_free(at)) return at;
  }
  return nullptr;
}

// Command and parameter come from original rather than module; the channel is told counting from
// 1.
cell_place fix_pass::place(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel, std::string detail) const {
  const std::array<uint8_t, 4> c = was(pattern, row, channel);
  return {order, pattern, row, channel + 1, cell_command(c.data()), cell_param(c.data()), std::move(detail)};
}

std::vector<uint32_t> fix_pass::orders_playing(uint32_t pattern, uint32_t row) const {
  std::vector<uint32_t> orders;
  for (const auto& [walk, visits] : {std::pair{&tracker, &tracker_visits}, std::pair{&handheld, &handheld_visits}}) {
    for (uint32_t i : (*visits)[row_key(pattern, row)]) {
      const uint32_t o = walk->rows[i].order;
      if (std::find(orders.begin(), orders.end(), o) == orders.end()) orders.push_back(o);
    }
  }
  return orders;
}

void fix_pass::add_places(entry_groups& to, const std::string& message, const cell_place& at) {
  std::vector<uint32_t> orders = orders_playing(at.pattern, at.row);
  // A row neither walk plays is still told, at the position the caller gave.
  if (orders.empty()) orders.push_back(at.order);
  for (uint32_t o : orders) {
    cell_place one = at;
    one.order = o;
    to.add(finding_kind::command, message, std::move(one));
  }
}

}  // namespace fix_detail
