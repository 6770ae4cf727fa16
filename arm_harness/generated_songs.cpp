#include "generated_songs.h"

#include <algorithm>

namespace {

using test_support::module_builder;
using test_support::name_with_echo;
using test_support::noise;
using test_support::saw_wave;
using test_support::sample_fields;
using test_support::square_wave;

// Classic periods of finetune 0 and a few that lie between or outside them.
const int periods[] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                       428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                       214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
                       1712, 1000, 57, 4095, 1, 300, 2000, 113};
constexpr int period_count = sizeof periods / sizeof periods[0];

// A sample as the songs below list them.
sample_fields sample_with(std::string name, uint32_t finetune, uint32_t volume, std::vector<int8_t> data,
                 uint32_t loop_start, uint32_t loop_len) {
  return {.name = std::move(name),
          .finetune = finetune,
          .volume = volume,
          .loop_start = loop_start,
          .loop_len = loop_len,
          .data = std::move(data)};
}

void add_samples(module_builder& m) {
  m.sample(1, sample_with("plain saw", 0, 64, saw_wave(1200, 37), 200, 1000));
  m.sample(2, sample_with(name_with_echo("@ACDRSW all", ' '), 0, 48, noise(3000, 2), 100, 2800));
  m.sample(3, sample_with(name_with_echo(std::string("@SC\0\0Drum", 9), 16), 3, 64, square_wave(800, 50), 0, 0));
  m.sample(4, sample_with(name_with_echo("@SD@CR", 'x'), 9, 40, saw_wave(2400, 91), 0, 2400));
  m.sample(5, sample_with(name_with_echo("@CW sweep", 32), 0, 64, saw_wave(4000, 23), 1000, 3000));
  m.sample(6, sample_with(name_with_echo("@CR wave", 8), 15, 64, square_wave(2000, 64), 0, 2000));
  m.sample(7, sample_with(name_with_echo("@A smooth", 33), 7, 64, noise(1500, 7), 500, 1000));
  m.sample(8, sample_with(name_with_echo("@D drive", 24), 12, 64, noise(300, 8), 0, 0));
  m.sample(9, sample_with(name_with_echo("@S glide", 0), 0, 64, saw_wave(1600, 40), 0, 1600));
  m.sample(10, sample_with(name_with_echo("no loop, echo", 20), 8, 70, saw_wave(900, 30), 100, 2));
  m.sample(11, sample_with(name_with_echo("@CRW rez @ A", 4), 1, 64, noise(2200, 11), 0, 2200));
  // Sample 12 is empty: its table entry is null and a note on it is silent.
  m.sample(12, {.name = "empty"});
  m.sample(13, sample_with("odd loop", 5, 64, saw_wave(1000, 17), 998, 2));
}

}  // namespace

std::vector<uint8_t> every_command_song(int channels) {
  module_builder m(channels, 0);
  add_samples(m);
  const uint32_t p0 = m.add_pattern(), p1 = m.add_pattern(), p2 = m.add_pattern();

  // Pattern 0: speed and tempo first, then each channel starts notes and
  // walks through the commands 0..15, one per row, with changing parameters.
  m.cell(p0, 0, 0, 1, 428, 15, 3);   // speed 3
  m.cell(p0, 0, 1, 2, 214, 15, 150); // tempo 150
  for (int row = 1; row < 64; ++row) {
    for (int ch = 0; ch < channels; ++ch) {
      int k = (row + ch * 5) % 16;
      int sample = 1 + (row * 3 + ch) % 13;
      int period = periods[(row * 7 + ch * 3) % period_count];
      int param = (row * 37 + ch * 11) & 0xff;
      if (k == 11 || k == 13) k = 10;  // jumps and breaks come in pattern 3
      if (k == 15) param = (row & 1) ? 1 + (param & 3) : 100 + (param & 127);  // speed or tempo
      if (k == 8) param = (row % 4) == 0 ? 255 : param % 48;
      if ((row + ch) % 5 == 0) sample = 0;   // period without sample
      if ((row + ch) % 7 == 0) period = 0;   // sample without period
      m.cell(p0, row, ch, sample, period, k, param);
    }
  }

  // Pattern 1: slides with remembered parameters, tone portamento, volume
  // slides, and every E sub-command.
  for (int row = 0; row < 64; ++row) {
    for (int ch = 0; ch < channels; ++ch) {
      int phase = (row + ch) % 8;
      int sample = ((row + ch) % 3 == 0) ? 1 + (row + ch * 2) % 11 : 0;
      int period = sample != 0 ? periods[(row * 5 + ch) % 36] : 0;
      switch (phase) {
        case 0: m.cell(p1, row, ch, sample, period, 1, row % 3 == 0 ? 0 : 1 + row % 16); break;
        case 1: m.cell(p1, row, ch, sample, period, 2, row % 4 == 0 ? 0 : 2 + row % 9); break;
        case 2: m.cell(p1, row, ch, 1 + ch % 9, periods[(row + 9) % 36], 3, row % 2 ? 0 : 4 + row); break;
        case 3: m.cell(p1, row, ch, 0, 0, 3, 0); break;
        case 4: m.cell(p1, row, ch, sample, period, 10, ((row % 16) << 4) | (ch % 16)); break;
        case 5: m.cell(p1, row, ch, sample, period, 14, (((row / 8) * 2 + ch) % 16) << 4 | ((row + ch) % 16)); break;
        case 6: m.cell(p1, row, ch, sample, period, 12, row * 4); break;
        default: m.cell(p1, row, ch, sample, period, 14, 0xa0 | (row % 16)); break;
      }
    }
  }

  // Pattern 2: the second cursor over consecutive rows, sample offsets, the
  // filter and sweep speeds, and loud volumes.
  for (int row = 0; row < 64; ++row) {
    for (int ch = 0; ch < channels; ++ch) {
      int block = (row / 4 + ch) % 6;
      int sample = row % 4 == 0 ? 1 + (row / 4 + ch) % 11 : 0;
      int period = sample != 0 ? periods[(row + ch * 7) % 36] : 0;
      switch (block) {
        case 0: m.cell(p2, row, ch, sample, period, 8, row % 4 == 3 ? 255 : (row * 5) % 48); break;
        case 1: m.cell(p2, row, ch, sample, period, 9, (row * 3) % 20); break;
        case 2: m.cell(p2, row, ch, sample, period, 7, (row * 29) & 0xff); break;
        case 3: m.cell(p2, row, ch, sample, period, 6, (row * 53) & 0xff); break;
        case 4: m.cell(p2, row, ch, sample, period, 12, 64 + row); break;
        default: m.cell(p2, row, ch, sample, period, row % 2 ? 4 : 5, row); break;
      }
    }
  }

  // Pattern 3: a few rows, then a pattern break to row 16 of the next order
  // entry (or of entry 0, at the end of the song).
  const uint32_t p3 = m.add_pattern();
  for (int ch = 0; ch < channels; ++ch) m.cell(p3, 0, ch, 2 + ch % 10, periods[ch * 3], 0, 0);
  m.cell(p3, 2, 0, 0, 0, 15, 2);
  m.cell(p3, 4, channels - 1, 0, 0, 13, 0x10);

  // Pattern 4: a position jump and, in a later channel of the same row, a
  // pattern break: play goes on one entry past the jump's target, at row 2.
  const uint32_t p4 = m.add_pattern();
  for (int ch = 0; ch < channels; ++ch) m.cell(p4, 0, ch, 5, periods[ch * 2 + 1], 0, 0);
  m.cell(p4, 6, 1, 5, 320, 11, 5);
  m.cell(p4, 6, 2, 0, 0, 13, 0x02);

  // p0, p3 (break) -> p1 from row 16, p2, p4 (jump) -> p3 at entry 6
  // (break past the end) -> p0 from row 16.
  m.orders({static_cast<uint8_t>(p0), static_cast<uint8_t>(p3), static_cast<uint8_t>(p1),
           static_cast<uint8_t>(p2), static_cast<uint8_t>(p4), static_cast<uint8_t>(p2),
           static_cast<uint8_t>(p3)});
  return m.bytes();
}

std::vector<uint8_t> plain_song(int channels, const std::string& sample_name, int sounding) {
  module_builder m(channels, 0);
  m.sample(1, sample_with(name_with_echo(sample_name, 0), 0, 64, saw_wave(4000, 37), 0, 4000));
  const uint32_t p = m.add_pattern();
  for (int ch = 0; ch < sounding && ch < channels; ++ch) m.cell(p, 0, ch, 1, periods[12 + ch], 0, 0);
  m.orders({0});
  return m.bytes();
}

std::vector<uint8_t> directive_song(int channels) {
  module_builder m(channels, 0);
  m.sample(1, sample_with(name_with_echo("@C bass", 0), 0, 64, saw_wave(2000, 50), 0, 2000));
  m.sample(2, sample_with(name_with_echo("@A lead", 0), 0, 56, square_wave(1600, 40), 400, 1200));
  m.sample(3, sample_with(name_with_echo("pad", 0), 0, 48, saw_wave(3000, 75), 0, 3000));
  m.sample(4, sample_with(name_with_echo("@CW sweep", 0), 0, 64, noise(2400, 5), 0, 2400));
  const int every[4] = {8, 4, 16, 16};
  for (int pattern = 0; pattern < 2; ++pattern) {
    const uint32_t p = m.add_pattern();
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < channels; ++ch) {
        const int kind = ch % 4;
        const bool note = row % every[kind] == 0;
        const int period = periods[(row / every[kind] + ch * 5 + pattern * 3) % 24];
        // The second cursor's note: a panning value as songs write them.
        const int pan = row % 8 < 4 ? 0x40 : 0xc0;
        int command = 0, param = 0;
        if (kind == 2 || (kind == 1 && row % 2 == 0)) {
          command = 8;
          param = pan;
        }
        if (note || command != 0) m.cell(p, row, ch, note ? kind + 1 : 0, note ? period : 0, command, param);
      }
    }
  }
  m.orders({0, 1});
  return m.bytes();
}
