// Cell decoding, sample-name directives and echo level, the step rule and
// the host's lookup tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "channel_state.h"
#include "song_data.h"
#include "tables.h"

namespace {

TEST(PatternCell, DecodesEveryField) {
  struct row {
    std::array<uint8_t, 4> bytes;
    uint32_t sample, period, command, param;
  };
  const row rows[] = {
      {{0x1F, 0xFF, 0xFF, 0xFF}, 31, 0xFFF, 15, 255},
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0},
      {{0x01, 0xAC, 0x1C, 0x20}, 1, 0x1AC, 12, 0x20},  // sample 1, period 428, C20
      {{0x10, 0x00, 0x0D, 0x10}, 16, 0, 13, 0x10},
      {{0xE0, 0x00, 0xF0, 0x00}, 0xEF, 0, 0, 0},  // above 31: the engine treats it as none
  };
  for (const row& r : rows) {
    const pattern_cell c = decode_cell(r.bytes.data());
    EXPECT_EQ(c.sample, r.sample);
    EXPECT_EQ(c.period, r.period);
    EXPECT_EQ(c.command, r.command);
    EXPECT_EQ(c.param, r.param);
  }
}

std::array<uint8_t, 22> name_of(const std::string& text) {
  std::array<uint8_t, 22> name{};
  std::memcpy(name.data(), text.data(), std::min<size_t>(text.size(), 22));
  return name;
}

TEST(SampleName, DirectiveList) {
  struct row {
    std::string name;
    uint32_t flags;
  };
  const std::string zeros_then_drum = std::string("@SC\0\0Drum", 9);
  const row rows[] = {
      {zeros_then_drum, directive_glide | directive_filter | directive_drive},
      {"@SD@CR", directive_glide | directive_drive},
      {"SCD plain name", 0},
      {"@ASDCRW", 0x3F},
      {"@acdrsw", 0},
      {"@AAAA", directive_smooth},
      // Byte 20 lies beyond the list: a W there does not count.
      {"@                   W", 0},
      {"@                  W", directive_sweep},
  };
  for (const row& r : rows) EXPECT_EQ(directive_flags(name_of(r.name).data()), r.flags) << r.name;
}

TEST(SampleName, EchoLevel) {
  const std::pair<uint8_t, int32_t> rows[] = {{32, 32}, {' ', 32}, {33, 0}, {'A', 0}, {0, 0}, {16, 16}, {255, 0}};
  for (auto [byte, level] : rows) EXPECT_EQ(echo_level(byte), level) << int{byte};
}

TEST(StepRule, DividesUnsignedAndZeroGivesZero) {
  const uint32_t base = compute_step_base(44100);
  EXPECT_EQ(base, 5270959u);
  EXPECT_EQ(step_for_period(base, 428), 12315);
  EXPECT_EQ(step_for_period(base, 0), 0);
  EXPECT_EQ(step_for_period(base, -1), 0);  // 0xFFFFFFFF as divisor
  EXPECT_EQ(step_for_period(base, 1), 5270959);
}

TEST(HostTables, PeriodTable) {
  const auto t = make_period_table();
  const uint16_t finetune0[60] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
                                  856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
                                  428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
                                  214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
                                  107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56};
  for (uint32_t n = 0; n < 60; ++n) EXPECT_EQ(t[n], finetune0[n]) << n;
  // Row 8 (finetune -8) starts at 907, row 15 (-1) ends at 114.
  EXPECT_EQ(t[8 * 60 + 12], 907);
  EXPECT_EQ(t[15 * 60 + 47], 114);
  uint16_t lo = 65535, hi = 0;
  for (uint16_t p : t) {
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  EXPECT_EQ(lo, 54);
  EXPECT_EQ(hi, 1814);
}

TEST(HostTables, NoteTableNearestNoteSmallerOnTie) {
  const auto t = make_note_table();
  // 58 lies 2 from 60 (note 58) and 2 from 56 (note 59); 416 lies 12 from
  // 428 (note 24) and 12 from 404 (note 25): the smaller note wins a tie.
  const std::pair<uint32_t, uint8_t> rows[] = {{0, 0},    {1, 59},   {56, 59},   {58, 58},
                                               {59, 58},  {428, 24}, {427, 24},  {416, 24},
                                               {415, 25}, {1712, 0}, {4095, 0},  {254, 33}};
  for (auto [p, n] : rows) EXPECT_EQ(t[p], n) << p;
  // Every period of row 0 maps to its own note.
  const auto periods = make_period_table();
  for (uint8_t n = 0; n < 60; ++n) EXPECT_EQ(t[periods[n]], n);
}

TEST(HostTables, WaveTableAndStepBase) {
  const auto w = make_wave_table();
  const uint8_t first[16] = {128, 131, 134, 137, 140, 144, 147, 150, 153, 156, 159, 162, 165, 168, 171, 174};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(w[static_cast<size_t>(i)], first[i]);
  EXPECT_EQ(w[64], 255);
  EXPECT_EQ(w[192], 1);
  EXPECT_EQ(compute_step_base(8000), 29056163u);
  EXPECT_EQ(compute_step_base(65535), 3546949u);
}

}  // namespace
