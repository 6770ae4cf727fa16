// The marks a fixed song carries: where fix writes a command in the
// engine's reading that a tracker reads otherwise, an empty sample slot is
// named for it, so that check and a second fix read the song as its
// tracker read the original. Read by a tracker a mark is a line of the
// sample list.

#include <algorithm>
#include <cstring>

#include "fix_pass.h"
#include "song_fix.h"

namespace fix_detail {
namespace {

// The song's D give the engine's row numbers.
constexpr char engine_rows_mark[] = "handheld: D rows hex";
// The song's B then D in one row go where the engine takes them: to the
// position after B's.
constexpr char jump_break_mark[] = "handheld: B D to B+1";

// The tracker timing the song is read with, where its guess would differ.
constexpr char timer_mark[] = "handheld: timing cia";
constexpr char vblank_mark[] = "handheld: timing vbl";

template <size_t size>
constexpr uint32_t mark_size(const char (&)[size]) {
  return size - 1;
}
// Name byte 21 is the echo level, which a mark leaves as it is.
static_assert(mark_size(engine_rows_mark) < mod::sample_name_size);
static_assert(mark_size(jump_break_mark) < mod::sample_name_size);
static_assert(mark_size(timer_mark) < mod::sample_name_size);
static_assert(mark_size(vblank_mark) < mod::sample_name_size);

template <size_t size>
bool marked(const song_file& song, const char (&mark)[size]) {
  return std::any_of(song.samples.begin(), song.samples.end(), [&](const song_sample& s) {
    return s.announced_length == 0 && std::memcmp(s.name.data(), mark, size - 1) == 0;
  });
}

template <size_t size>
void write_mark(std::vector<uint8_t>& module, std::vector<uint32_t>& free_marks, entry_groups& mended,
                const char (&mark)[size], const char* what) {
  if (free_marks.empty()) return;  // the mends that need a mark looked first
  const uint32_t slot = free_marks.front();
  free_marks.erase(free_marks.begin());
  uint8_t* name = module.data() + mod::sample_header_offset(slot);
  std::memset(name, 0, mod::sample_name_size - 1);
  std::memcpy(name, mark, size - 1);
  mended.add_file(finding_kind::file,
                  text_of("%s: marked so in the name of the empty sample %u ('%s'), which check and fix read", what,
                          slot, mark),
                  finding_effect::none);
}

}  // namespace

std::vector<uint32_t> blank_sample_slots(const song_file& song) {
  std::vector<uint32_t> slots;
  for (uint32_t i = mod::sample_count; i-- > 0;) {
    const song_sample& s = song.samples[i];
    const bool blank = std::all_of(s.name.begin(), s.name.end(), [](uint8_t b) { return b == 0 || b == ' '; });
    if (s.announced_length == 0 && blank) slots.push_back(i + 1);
  }
  return slots;
}

void write_marks(fix_pass& pass) {
  if (pass.d_mended && !pass.engine_rows)
    write_mark(pass.module, pass.free_marks, pass.mended, engine_rows_mark,
               "the song's D now give the engine's row numbers");
  if (pass.jump_mended && !pass.jumps_for_engine)
    write_mark(pass.module, pass.free_marks, pass.mended, jump_break_mark,
               "the song's B then D in one row now go to the position after B's, as the engine takes them");
  if (pass.speeds_as_tempos && !pass.tempos_marked)
    write_mark(pass.module, pass.free_marks, pass.mended, vblank_mark,
               "the song is read with vertical-blank timing, its F of 32 or more beside a speed being the tempos "
               "fix wrote");
}

bool mark_timing(std::vector<uint8_t>& module, const song_file& song, tracker_timing timing, entry_groups& mended) {
  // A timing mark the song holds already (the other timing's: its guess
  // took it) gives its slot to the new one.
  std::vector<uint32_t> free_marks;
  for (uint32_t i = 0; i < mod::sample_count; ++i) {
    const song_sample& s = song.samples[i];
    const bool timing_mark = std::memcmp(s.name.data(), vblank_mark, mark_size(vblank_mark)) == 0 ||
                             std::memcmp(s.name.data(), timer_mark, mark_size(timer_mark)) == 0;
    if (s.announced_length == 0 && timing_mark) free_marks.push_back(i + 1);
  }
  if (free_marks.empty()) free_marks = blank_sample_slots(song);
  if (free_marks.empty()) return false;
  if (timing == tracker_timing::vblank) {
    write_mark(module, free_marks, mended, vblank_mark,
               "the song is read with vertical-blank timing, which its own guess would not take");
  } else {
    write_mark(module, free_marks, mended, timer_mark, "the song is read with timer timing, which its own guess would not take");
  }
  return true;
}

}  // namespace fix_detail

bool breaks_give_engine_rows(const song_file& song) { return fix_detail::marked(song, fix_detail::engine_rows_mark); }

bool jump_then_break_as_engine(const song_file& song) { return fix_detail::marked(song, fix_detail::jump_break_mark); }

std::optional<tracker_timing> timing_marked(const song_file& song) {
  if (fix_detail::marked(song, fix_detail::vblank_mark)) return tracker_timing::vblank;
  if (fix_detail::marked(song, fix_detail::timer_mark)) return tracker_timing::cia;
  return std::nullopt;
}
