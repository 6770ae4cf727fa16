// The desktop host's lookup tables.
#include "tables.h"

#include <cmath>

namespace {

// Notes 12..47 (C-1 to B-3) of each finetune row: the classic tracker periods.
constexpr uint16_t classic_periods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// The tables below are worked out by the compiler: a program that lays a
// song out does not spend its start on them.
constexpr std::array<uint16_t, 960> period_table() {
  std::array<uint16_t, 960> table{};
  for (uint32_t f = 0; f < 16; ++f) {
    const uint32_t row = f * 60;
    for (uint32_t n = 0; n < 36; ++n) table[row + 12 + n] = classic_periods[f][n];
    for (uint32_t n = 0; n < 12; ++n) {
      table[row + n] = static_cast<uint16_t>(2u * table[row + 12 + n]);
      table[row + 48 + n] = static_cast<uint16_t>(table[row + 36 + n] >> 1);
    }
  }
  return table;
}

constexpr int32_t distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

constexpr std::array<uint8_t, 4096> note_table() {
  const std::array<uint16_t, 960> periods = period_table();
  std::array<uint8_t, 4096> table{};
  for (int32_t p = 1; p < 4096; ++p) {
    int32_t best = 0;
    int32_t best_distance = distance(p, periods[0]);
    for (int32_t n = 1; n < 60; ++n) {
      const int32_t period = periods[static_cast<size_t>(n)];
      const int32_t d = distance(p, period);
      if (d < best_distance) {
        best = n;
        best_distance = d;
      } else if (period < p) {
        // The row's periods fall from note to note, so once they are below
        // p every later one is farther: the nearest is found (and the scan
        // stays within the step limit of clang's constant evaluation).
        break;
      }
    }
    table[static_cast<size_t>(p)] = static_cast<uint8_t>(best);
  }
  return table;
}

constexpr std::array<uint16_t, 960> periods = period_table();
constexpr std::array<uint8_t, 4096> notes = note_table();

}  // namespace

std::array<uint16_t, 960> make_period_table() { return periods; }

std::array<uint8_t, 4096> make_note_table() { return notes; }

uint32_t compute_step_base(uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  return static_cast<uint32_t>(uint64_t{3546895} * 65536u / sample_rate);
}

std::array<uint8_t, 256> make_wave_table() {
  std::array<uint8_t, 256> table{};
  const double pi = std::acos(-1.0);
  for (uint32_t i = 0; i < 256; ++i) {
    const double value = std::floor(128.0 + 127.0 * std::sin(2.0 * pi * i / 256.0) + 0.5);
    table[i] = static_cast<uint8_t>(value);
  }
  return table;
}
