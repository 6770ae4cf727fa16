#pragma once
// One pass of the fix over a module's bytes: the song read from them once,
// both its walks, the bytes being mended and what has been mended and left,
// in the words and places of the check's findings. The parts of the fix are
// functions over a pass:
//   fix_form.cpp     where the song goes and when: D, B, EEx, F
//   fix_cells.cpp    what a cell plays: notes, volumes, slides
//   fix_samples.cpp  the sample data (packed samples unpacked)
//   fix_marks.cpp    the marks a fixed song carries in empty sample names
// and song_fix.cpp joins them, with what is done to the file as a whole.

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format/module_file.h"
#include "song_check.h"
#include "song_layout.h"
#include "song_walk.h"

namespace fix_detail {

namespace mod = module_file;

template <class... Values>
std::string text_of(const char* pattern, Values... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string thousands(uint64_t n);
std::string command_text(uint32_t command, uint32_t param);  // "D32"

// A cell's fields in the file's 4 bytes.
inline uint32_t cell_sample(const uint8_t* c) { return (c[0] & 0xF0u) | (uint32_t{c[2]} >> 4); }
inline uint32_t cell_period(const uint8_t* c) { return (uint32_t{c[0]} & 0x0Fu) << 8 | c[1]; }
inline uint32_t cell_command(const uint8_t* c) { return c[2] & 0x0Fu; }
inline uint32_t cell_param(const uint8_t* c) { return c[3]; }
// No command, or one that does nothing in either reading (A00).
inline bool command_free(const uint8_t* c) {
  return cell_param(c) == 0 && (cell_command(c) == 0 || cell_command(c) == 10);
}
void set_command(uint8_t* c, uint32_t command, uint32_t param);
void set_sample(uint8_t* c, uint32_t sample);

// Mends or departures under one entry per message, in the order the
// messages first occur, each cell once.
class entry_groups {
 public:
  void add(finding_kind kind, const std::string& message, cell_place place);
  // A mend or departure of the file: its audible effect given, as the
  // check gives its file findings'. A cell's entry takes the effect of the
  // check's finding at its cells (give_effects).
  void add_file(finding_kind kind, const std::string& message, finding_effect effect,
                std::optional<uint32_t> sample = std::nullopt);
  // The entries, the groups then empty.
  std::vector<finding> take() {
    index_.clear();
    std::vector<finding> out = std::move(entries_);
    entries_.clear();
    return out;
  }
  const std::vector<finding>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::map<std::string, size_t> index_;
  std::vector<finding> entries_;
};

// A row of a pattern, wherever the order list places it.
inline size_t row_key(uint32_t pattern, uint32_t row) { return size_t{pattern} * mod::pattern_rows + row; }
inline size_t row_key(const walked_row& r) { return row_key(r.pattern, r.row); }

struct fix_pass {
  std::vector<uint8_t>& module;         // the bytes being mended
  const std::vector<uint8_t> original;  // the module as this pass found it
  const song_file& song;                // read from original
  const song_walk& tracker;
  const song_walk& handheld;
  tracker_timing timing;
  entry_groups& mended;
  entry_groups& left;
  bool handheld_song = false;   // written for the handheld: keeps its 6, 7 and 8
  bool engine_rows = false;     // the song's D already give the engine's rows
  bool jumps_for_engine = false;  // its B then D already go as the engine takes them
  std::vector<uint32_t> free_marks;  // empty sample slots (from 1) that can take a mark
  bool d_mended = false;        // a D now gives the engine's row: the song needs its mark
  bool jump_mended = false;     // a B then D now written for the engine: the song needs its mark
  bool tempos_marked = false;   // marked as read with vertical-blank timing: its F beside a speed are tempos
  bool speeds_as_tempos = false;  // a vertical-blank speed now written as the engine's speed and tempo: the song needs its mark
  const std::set<size_t>* form_kept = nullptr;  // rows (by row_key) whose form the fix leaves as it is
  bool form_stays(uint32_t pattern, uint32_t row) const {
    return form_kept != nullptr && form_kept->count(row_key(pattern, row)) != 0;
  }

  // Visits of a pattern's row at any order position: indices into the walk.
  std::vector<std::vector<uint32_t>> tracker_visits;
  std::vector<std::vector<uint32_t>> handheld_visits;
  // Every row either walk plays, once, as (order, row_key), in the order
  // they are first played.
  std::vector<std::pair<uint32_t, size_t>> rows_played;

  // The form's mends, each as the cells it writes (offsets into module),
  // so that one is taken back whole: across passes.
  std::vector<std::vector<size_t>>& units;

  fix_pass(std::vector<uint8_t>& bytes, const song_file& s, const song_walk& t, const song_walk& h,
           tracker_timing how, entry_groups& mends, entry_groups& departures,
           std::vector<std::vector<size_t>>& form_units);

  // A form mend begins: the cells written from here on are one unit.
  void begin_unit() { units.emplace_back(); }
  // Writes a command into a cell of module, as part of the unit begun last.
  void write(uint8_t* at, uint32_t command, uint32_t param);

  uint32_t channels() const { return song.num_channels; }
  // The cell in the bytes being mended, or nullptr where the file ends first.
  uint8_t* cell(uint32_t pattern, uint32_t row, uint32_t channel);
  // The cell as this pass found it; an empty cell where the file ends first.
  std::array<uint8_t, 4> was(uint32_t pattern, uint32_t row, uint32_t channel) const;
  // A channel of the row, from `from` on, whose command is free in the bytes
  // being mended.
  uint8_t* free_cell(uint32_t pattern, uint32_t row, uint32_t from = 0);

  cell_place place(uint32_t order, uint32_t pattern, uint32_t row, uint32_t channel, std::string detail = "") const;
  // A pattern's cell stands for one cell at each order position that plays
  // its row, as the check counts them: the places in the order they are
  // first played.
  void mend(const std::string& message, const cell_place& at) { add_places(mended, message, at); }
  void leave(const std::string& message, const cell_place& at) { add_places(left, message, at); }

 private:
  size_t cell_offset(uint32_t pattern, uint32_t row, uint32_t channel) const;
  std::vector<uint32_t> orders_playing(uint32_t pattern, uint32_t row) const;
  void add_places(entry_groups& to, const std::string& message, const cell_place& at);
};

// The parts, each over the rows either walk plays.
void mend_form(fix_pass& pass);
void mend_cells(fix_pass& pass);
// Packed samples unpacked in place, while the file fix writes (the module,
// or its song database when the song came as one) stays within the
// converters' limit.
void unpack_samples(std::vector<uint8_t>& module, const song_file& song, song_source source, entry_groups& mended,
                    entry_groups& left);

// How long a handheld walk plays in step with a tracker walk read under
// `timing` (song_timeline.h's measure).
double in_step_seconds(const song_walk& handheld, const song_file& song, const song_walk& tracker,
                       tracker_timing timing);

// Takes back the form mends (B, D, EEx, F) that make the fixed song part
// from `tracker`, the tracker's reading of the song before its mends,
// sooner than `before_seconds`: each said in `left` and gone from `mended`,
// the rows added to `taken_back` (by row_key).
void guard_form(std::vector<uint8_t>& module, const std::vector<uint8_t>& unmended, const song_file& unmended_song,
                const song_walk& tracker, tracker_timing timing, double before_seconds, double cap_seconds,
                signature_rule rule,
                const std::vector<std::vector<size_t>>& units, std::set<size_t>& taken_back,
                std::vector<finding>& mended, std::vector<finding>& left);

// The song's E6x loops unrolled into order positions (fix_loops.cpp), the
// mend said; none where no loop can be, or the tracker would then read the
// song otherwise than `tracker`, its reading of the module as it is.
std::optional<std::vector<uint8_t>> unroll_loops(const std::vector<uint8_t>& module, const song_file& song,
                                                 const song_walk& tracker, tracker_timing timing, double cap_seconds,
                                                 signature_rule rule, entry_groups& mended);

// The E6x cells (E60 too) the song still holds where a tracker plays them,
// said in `left` with why their loops are not unrolled.
void say_loops_left(const song_file& song, const song_walk& tracker, entry_groups& left);

// Empty sample slots whose name is blank (0 bytes and spaces), from 1,
// the last first: where a mark can go.
std::vector<uint32_t> blank_sample_slots(const song_file& song);
// The marks that the pass's mends call for, written into empty slots.
void write_marks(fix_pass& pass);
// The timing the song is read with, marked in an empty slot; false when none is left.
bool mark_timing(std::vector<uint8_t>& module, const song_file& song, tracker_timing timing, entry_groups& mended);

}  // namespace fix_detail
