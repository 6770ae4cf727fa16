// The 31-sample module file: the 1084-byte header (title, 31 sample headers,
// song length, order table, signature), then the patterns, then the sample
// data back to back. All words are big-endian.
//
//   0     20 bytes   title
//   20    31 x 30    sample headers: name (22), length (words), finetune,
//                    volume, loop start (words), loop length (words)
//   950   1          song length
//   951   1          restart byte
//   952   128        order table
//   1080  4          signature: says how many channels a pattern row holds
//   1084  ...        patterns (64 rows of channels x 4-byte cells), samples
//
// Header-only and freestanding; the engine keeps its own constants for the
// song block it reads.
#pragma once

#include <stdint.h>

#include "byte_order.h"

namespace module_file {

// The header, field after field.
inline constexpr uint32_t title_size = 20;
inline constexpr uint32_t sample_count = 31;
inline constexpr uint32_t sample_headers_offset = title_size;  // 20
inline constexpr uint32_t sample_header_size = 30;
inline constexpr uint32_t song_length_offset = sample_headers_offset + sample_count * sample_header_size;  // 950
inline constexpr uint32_t order_table_offset = song_length_offset + 2;  // 952, after the song length and restart bytes
inline constexpr uint32_t order_table_size = 128;
inline constexpr uint32_t signature_offset = order_table_offset + order_table_size;  // 1080
inline constexpr uint32_t signature_size = 4;
inline constexpr uint32_t header_size = signature_offset + signature_size;  // 1084
static_assert(song_length_offset == 950 && signature_offset == 1080 && header_size == 1084);
inline constexpr uint32_t pattern_rows = 64;
inline constexpr uint32_t cell_size = 4;

// Fields of a sample header, from its first byte.
inline constexpr uint32_t sample_name_size = 22;
inline constexpr uint32_t sample_length_field = 22;  // big-endian, 16-bit words
inline constexpr uint32_t sample_finetune_field = 24;
inline constexpr uint32_t sample_volume_field = 25;
inline constexpr uint32_t sample_loop_start_field = 26;  // words
inline constexpr uint32_t sample_loop_length_field = 28;  // words

// Offset of the header of sample number 1 to 31.
constexpr uint32_t sample_header_offset(uint32_t sample) {
  return sample_headers_offset + sample_header_size * (sample - 1);
}

// Offset of the big-endian length word (in 16-bit words) of sample 1 to 31.
constexpr uint32_t sample_length_offset(uint32_t sample) {
  return sample_header_offset(sample) + sample_length_field;
}

// What the signature says of the pattern layout.
enum class signature_kind : uint8_t {
  known,        // one of the well-known signatures: its own channel count
  other,        // any other: the channel count of its first byte
  unsupported,  // a layout no plain 4-, 6- or 8-channel reading fits
};

struct channel_reading {
  signature_kind kind;
  uint32_t channels;  // 4, 6 or 8; 0 when unsupported
};

namespace detail {

constexpr bool same(const uint8_t* s, const char* text) {
  for (uint32_t i = 0; i < signature_size; ++i)
    if (s[i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

constexpr bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace detail

// The channel count of a module from its four signature bytes. The
// well-known signatures give their own count; every other is read by its
// first byte as the format always was ("6" gives 6, "8" or "O" gives 8, else
// 4), so files that this rule already read right read the same. Signatures
// that name another count ("1CHN".."9CHN", "10CH".."32CH", "TDZ1".."TDZ3")
// or that store 8 channels as pairs of 4-channel halves ("FLT8") have no
// reading: taken as 4, 6 or 8 plain channels their patterns and samples
// would be cut in the wrong places.
constexpr channel_reading read_signature(const uint8_t* s) {
  using detail::same;
  struct known_signature {
    const char* text;
    uint32_t channels;
  };
  constexpr known_signature known[] = {
      {"M.K.", 4}, {"M!K!", 4}, {"M&K!", 4}, {"FLT4", 4}, {"4CHN", 4}, {"N.T.", 4}, {"FEST", 4},
      {"LARD", 4}, {"NSMS", 4}, {"6CHN", 6}, {"CD61", 6}, {"FA06", 6}, {"8CHN", 8}, {"OCTA", 8},
      {"OKTA", 8}, {"CD81", 8}, {"FA08", 8}};
  for (const known_signature& k : known)
    if (same(s, k.text)) return {signature_kind::known, k.channels};

  const bool n_chn = s[0] >= '1' && s[0] <= '9' && s[1] == 'C' && s[2] == 'H' && s[3] == 'N';
  const uint32_t nn = detail::digit(s[0]) && detail::digit(s[1]) ? static_cast<uint32_t>(s[0] - '0') * 10u + static_cast<uint32_t>(s[1] - '0') : 0;
  const bool nn_ch = nn >= 10 && nn <= 32 && s[2] == 'C' && s[3] == 'H';
  const bool tdz = s[0] == 'T' && s[1] == 'D' && s[2] == 'Z' && s[3] >= '1' && s[3] <= '3';
  if (n_chn || nn_ch || tdz || same(s, "FLT8")) return {signature_kind::unsupported, 0};

  const uint32_t channels = s[0] == '6' ? 6u : (s[0] == '8' || s[0] == 'O') ? 8u : 4u;
  return {signature_kind::other, channels};
}

// Bytes in one pattern: 64 rows of 4-byte cells.
constexpr uint32_t pattern_size(uint32_t channels) { return pattern_rows * cell_size * channels; }

// Patterns the file holds: the highest of all 128 order entries plus 1,
// whatever the song length says (1 to 256).
constexpr uint32_t pattern_count(const uint8_t* header) {
  uint32_t highest = 0;
  for (uint32_t i = 0; i < order_table_size; ++i) {
    const uint32_t entry = header[order_table_offset + i];
    if (entry > highest) highest = entry;
  }
  return highest + 1;
}

// Byte length of sample 1 to 31 as the header announces it: twice its word count.
constexpr uint32_t sample_bytes(const uint8_t* header, uint32_t sample) {
  return 2 * format::get_be16(header + sample_length_offset(sample));
}

}  // namespace module_file
