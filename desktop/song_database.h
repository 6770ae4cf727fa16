// The song database: the record database file in which a module travels
// between the desktop and the handheld. Written by mod2pdb, read by pdb2mod.
//
//   0    78 bytes   header (name field first, record count last)
//   78   272 bytes  record list: 34 entries of 8 bytes (data offset, 0, 0 0 0)
//   350  ...        the records back to back: "END.", the 1084-byte module
//                   header, the pattern data, then one record per sample
//
// All numbers are big-endian.
#pragma once

#include <cstdint>

namespace song_database {

inline constexpr std::uint32_t name_field_size = 32;
inline constexpr std::uint32_t header_size = 78;       // with the record count
inline constexpr std::uint32_t fixed_header_size = 76; // up to the record count
inline constexpr std::uint32_t record_count = 34;
inline constexpr std::uint32_t record_entry_size = 8;
inline constexpr std::uint32_t record_list_offset = header_size;
inline constexpr std::uint32_t record_list_end = record_list_offset + record_count * record_entry_size;  // 350

// Where mod2pdb puts the records: directly after the record list.
inline constexpr std::uint32_t end_marker_offset = record_list_end;            // 350
inline constexpr std::uint32_t module_header_offset = end_marker_offset + 4;  // 354
inline constexpr std::uint32_t pattern_data_offset = module_header_offset + 1084;  // 1438

// Header fields past the name, as written (offsets from the file's start).
inline constexpr std::uint32_t creation_date_offset = 36;
inline constexpr std::uint32_t modification_date_offset = 40;
inline constexpr std::uint32_t backup_date_offset = 44;
inline constexpr std::uint32_t type_offset = 60;
inline constexpr std::uint32_t creator_offset = 64;
inline constexpr std::uint8_t fixed_date[4] = {0x3B, 0x62, 0xC2, 0x5C};  // 996,328,028, in every database
inline constexpr std::uint8_t type[4] = {'M', 'O', 'D', ' '};
inline constexpr std::uint8_t creator[4] = {'P', 'Q', 'T', 'K'};
inline constexpr std::uint8_t end_marker[4] = {'E', 'N', 'D', '.'};

// Record 0 is the end marker, record 1 the module header, record 2 the
// pattern data, record 2 + i sample i (1 to 31).
inline constexpr std::uint32_t header_record = 1;
inline constexpr std::uint32_t pattern_record = 2;
inline constexpr std::uint32_t first_sample_record = 3;

// Size of the record of an empty sample: two bytes that stand for no module bytes.
inline constexpr std::uint32_t empty_sample_record_size = 2;

inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void put_be32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t get_be16(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]};
}

inline void put_be16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

}  // namespace song_database

// The fields of a module file that the converters read.
namespace module_file {

inline constexpr std::uint32_t header_size = 1084;
inline constexpr std::uint32_t sample_count = 31;
inline constexpr std::uint32_t order_table_offset = 952;
inline constexpr std::uint32_t order_table_size = 128;
inline constexpr std::uint32_t signature_offset = 1080;

// Offset of the big-endian length word (in 16-bit words) of sample i, 1 to 31.
inline constexpr std::uint32_t sample_length_offset(std::uint32_t sample) {
  return 42 + 30 * (sample - 1);
}

// Bytes in one pattern, from the first character of the signature: 64 rows
// of 4-byte cells for 6 ("6"), 8 ("8", "O") or 4 channels (anything else).
inline constexpr std::uint32_t pattern_size_for(std::uint8_t signature_first) {
  switch (signature_first) {
    case '6': return 1536;
    case '8':
    case 'O': return 2048;
    default: return 1024;
  }
}

}  // namespace module_file
