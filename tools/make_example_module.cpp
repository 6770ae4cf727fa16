// Composes the example module: a short four-channel song ("M.K.") from
// samples synthesized here, in plain commands (notes, volume, a tone
// portamento and a pitch slide, speed). Integer arithmetic only, so that
// every machine writes the same bytes.
//
// usage: make_example_module [--as-typed] OUTPUT.mod
//
// --as-typed writes the song as a musician types it in a tracker: the tone
// portamento that ends the tune's phrase without its sample number, which a
// tracker takes from the channel and the handheld does not (modhost fix
// gives it back). The README's walk-through starts from that copy.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/module_file.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Periods of octaves 1 to 3, C to B, finetune 0.
constexpr std::uint16_t periods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

// Note names as indices: octave * 12 + semitone, octave 1 = 0.
enum : int { C1 = 0, D1 = 2, E1 = 4, F1 = 5, G1 = 7, A1 = 9, B1 = 11,
             C2 = 12, D2 = 14, E2 = 16, F2 = 17, G2 = 19, A2 = 21, B2 = 23,
             C3 = 24, D3 = 26, E3 = 28, F3 = 29, G3 = 31, A3 = 33 };

struct sample {
  const char* name;
  bytes data;  // signed 8-bit
  std::uint8_t volume;
  bool looped;
};

std::uint8_t s8(int v) {
  if (v > 127) v = 127;
  if (v < -128) v = -128;
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
}

// One cycle is 32 bytes: a looped sample played at C-2 sounds near C4.
int saw(unsigned phase) { return static_cast<int>(phase % 32) * 8 - 124; }
int square(unsigned phase) { return phase % 32 < 16 ? 90 : -90; }
int triangle(unsigned phase) {
  const int p = static_cast<int>(phase % 32);
  return p < 16 ? p * 16 - 120 : (31 - p) * 16 - 120;
}

sample bass() {
  bytes d;
  for (unsigned i = 0; i < 1024; ++i) d.push_back(s8((saw(i) * 3 + triangle(i) * 2) / 5));
  return {"bass", d, 56, true};
}

sample lead() {
  bytes d;
  for (unsigned i = 0; i < 1024; ++i) d.push_back(s8((square(i) + triangle(2 * i)) * 2 / 3));
  return {"lead", d, 40, true};
}

sample pluck() {
  bytes d;
  for (unsigned i = 0; i < 3072; ++i) {
    const int envelope = 256 - static_cast<int>(i * 256 / 3072);
    d.push_back(s8(triangle(i) * envelope / 256));
  }
  return {"pluck", d, 48, false};
}

sample kick() {
  // A triangle whose pitch falls as it dies away: phase steps in 1/64 byte.
  bytes d;
  unsigned phase = 0;
  for (unsigned i = 0; i < 1800; ++i) {
    const unsigned step = 40 - i * 32 / 1800;  // about 160 Hz down to 30 Hz
    phase += step;
    const int envelope = 256 - static_cast<int>(i * 256 / 1800);
    d.push_back(s8(triangle(phase / 64) * envelope / 200));
  }
  return {"kick", d, 64, false};
}

sample hat() {
  bytes d;
  std::uint32_t noise = 0x1234567u;
  for (unsigned i = 0; i < 700; ++i) {
    noise = noise * 1103515245u + 12345u;
    const int envelope = 256 - static_cast<int>(i * 256 / 700);
    d.push_back(s8((static_cast<int>((noise >> 16) & 0xFF) - 128) * envelope / 400));
  }
  return {"hat", d, 32, false};
}

struct cell {
  int note = -1;  // index into periods, -1 for none
  int sample = 0;
  int command = 0;
  int parameter = 0;
};

using pattern = std::array<std::array<cell, 4>, 64>;

void put(pattern& p, int row, int channel, int note, int sample_number, int command = 0, int parameter = 0) {
  p[static_cast<std::size_t>(row)][static_cast<std::size_t>(channel)] = {note, sample_number, command, parameter};
}

enum : int { bass_sample = 1, lead_sample = 2, pluck_sample = 3, kick_sample = 4, hat_sample = 5 };

// Drums and bass over a chord progression of four bars (16 rows each).
void groove(pattern& p, const int roots[4], bool fill) {
  for (int bar = 0; bar < 4; ++bar) {
    const int r = bar * 16;
    put(p, r + 0, 0, roots[bar], bass_sample);
    put(p, r + 6, 0, roots[bar], bass_sample, 0xC, 40);
    put(p, r + 8, 0, roots[bar] + 12, bass_sample);
    put(p, r + 12, 0, roots[bar], bass_sample);
    put(p, r + 0, 2, C2, kick_sample);
    put(p, r + 4, 2, C3, hat_sample);
    put(p, r + 8, 2, C2, kick_sample);
    put(p, r + 12, 2, C3, hat_sample);
    if (fill && bar == 3) {
      put(p, r + 14, 2, C3, hat_sample, 0xC, 20);
      put(p, r + 15, 2, C3, hat_sample, 0xC, 28);
    }
  }
}

// Broken chords on the fourth channel, quietly.
void arpeggio(pattern& p, const int chords[4][3]) {
  for (int bar = 0; bar < 4; ++bar) {
    for (int step = 0; step < 8; ++step) {
      const int row = bar * 16 + step * 2;
      put(p, row, 3, chords[bar][step % 3] + 12, pluck_sample, 0xC, step == 0 ? 36 : 24);
    }
  }
}

bytes compose(bool as_typed) {
  const int roots[4] = {A1, F1, C1, G1};
  const int chords[4][3] = {{A1, C2, E2}, {F1, A1, C2}, {C1, E1, G1}, {G1, B1, D2}};
  std::array<pattern, 3> patterns{};

  // Pattern 0: the groove and the broken chords, speed 6.
  groove(patterns[0], roots, false);
  arpeggio(patterns[0], chords);
  put(patterns[0], 0, 1, -1, 0, 0xF, 6);

  // Pattern 1: the tune on the second channel.
  groove(patterns[1], roots, true);
  arpeggio(patterns[1], chords);
  const int tune[][3] = {  // row, note, length in rows
      {0, E2, 6}, {6, D2, 2}, {8, C2, 4}, {12, B1, 4}, {16, C2, 8}, {24, A1, 8},
      {32, G1, 6}, {38, A1, 2}, {40, C2, 8}, {48, D2, 8}, {56, B1, 8},
  };
  for (const auto& n : tune) put(patterns[1], n[0], 1, n[1], lead_sample, 0xC, 40);
  // A tone portamento up from A-1 to E-2 where the phrase ends. The note
  // names the lead's sample: the handheld ignores a note without one.
  put(patterns[1], 28, 1, E2, as_typed ? 0 : lead_sample, 0x3, 8);
  put(patterns[1], 29, 1, -1, 0, 0x3, 0);
  put(patterns[1], 30, 1, -1, 0, 0x3, 0);
  // Fade the last note.
  put(patterns[1], 60, 1, -1, 0, 0xC, 24);
  put(patterns[1], 62, 1, -1, 0, 0xC, 12);

  // Pattern 2: the ending. The tune once more, an octave up, then a slide down.
  groove(patterns[2], roots, false);
  arpeggio(patterns[2], chords);
  const int ending[][2] = {{0, E3}, {8, C3}, {16, C3}, {24, A2}, {32, G2}, {40, C3}, {48, B2}};
  for (const auto& n : ending) put(patterns[2], n[0], 1, n[1], lead_sample, 0xC, 36);
  for (int row = 52; row < 64; ++row) put(patterns[2], row, 1, -1, 0, 0x2, 3);  // pitch falls
  put(patterns[2], 56, 1, -1, 0, 0xC, 20);
  put(patterns[2], 60, 1, -1, 0, 0xC, 8);
  put(patterns[2], 63, 0, A1, bass_sample, 0xC, 48);

  const sample samples[] = {bass(), lead(), pluck(), kick(), hat()};
  const std::uint8_t orders[] = {0, 1, 1, 2};

  namespace mod = module_file;
  bytes m(mod::header_size, 0);
  std::memcpy(m.data(), "morning walk", 12);
  for (std::uint32_t i = 0; i < 5; ++i) {
    const sample& s = samples[i];
    std::uint8_t* h = m.data() + mod::sample_header_offset(i + 1);
    std::memcpy(h, s.name, std::strlen(s.name));
    const auto words = static_cast<std::uint32_t>(s.data.size() / 2);
    format::put_be16(h + mod::sample_length_field, words);
    h[mod::sample_finetune_field] = 0;
    h[mod::sample_volume_field] = s.volume;
    // Loop start 0; loop length the whole sample, or 1 word for none.
    format::put_be16(h + mod::sample_loop_length_field, s.looped ? words : 1);
  }
  m[mod::song_length_offset] = sizeof orders;
  m[mod::song_length_offset + 1] = 127;  // restart byte
  std::memcpy(m.data() + mod::order_table_offset, orders, sizeof orders);
  std::memcpy(m.data() + mod::signature_offset, "M.K.", 4);

  for (const pattern& p : patterns) {
    for (const auto& row : p) {
      for (const cell& c : row) {
        const int period = c.note >= 0 ? periods[c.note] : 0;
        m.push_back(static_cast<std::uint8_t>((c.sample & 0xF0) | (period >> 8)));
        m.push_back(static_cast<std::uint8_t>(period & 0xFF));
        m.push_back(static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | c.command));
        m.push_back(static_cast<std::uint8_t>(c.parameter));
      }
    }
  }
  for (const sample& s : samples) m.insert(m.end(), s.data.begin(), s.data.end());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const bool as_typed = argc == 3 && std::strcmp(argv[1], "--as-typed") == 0;
  if (argc != 2 && !as_typed) {
    std::fprintf(stderr, "usage: %s [--as-typed] OUTPUT.mod\n", argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  const bytes module = compose(as_typed);
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr || std::fwrite(module.data(), 1, module.size(), out) != module.size() || std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}
