// The song database: the record database file in which a module travels
// between the desktop and the handheld.
//
//   0    78 bytes   header (name field first, record count last)
//   78   272 bytes  record list: 34 entries of 8 bytes (data offset, 0, 0 0 0)
//   350  ...        the records back to back: "END.", the 1084-byte module
//                   header, the pattern data, then one record per sample
//
// All numbers are big-endian. Header-only and freestanding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "byte_order.h"
#include "module_file.h"

namespace song_database {

inline constexpr uint32_t name_field_size = 32;
inline constexpr uint32_t fixed_header_size = 76;                    // up to the record count
inline constexpr uint32_t record_count_offset = fixed_header_size;   // 76
inline constexpr uint32_t header_size = record_count_offset + 2;     // 78, with the record count
inline constexpr uint32_t record_count = 34;
inline constexpr uint32_t record_entry_size = 8;
inline constexpr uint32_t record_list_offset = header_size;
inline constexpr uint32_t record_list_end = record_list_offset + record_count * record_entry_size;  // 350

// Where the writer puts the records: directly after the record list.
inline constexpr uint32_t end_marker_offset = record_list_end;            // 350
inline constexpr uint32_t module_header_offset = end_marker_offset + 4;  // 354
inline constexpr uint32_t pattern_data_offset = module_header_offset + module_file::header_size;  // 1438

// Header fields past the name, as written (offsets from the file's start).
inline constexpr uint32_t creation_date_offset = 36;
inline constexpr uint32_t modification_date_offset = 40;
inline constexpr uint32_t backup_date_offset = 44;
inline constexpr uint32_t type_offset = 60;
inline constexpr uint32_t creator_offset = 64;
inline constexpr uint8_t fixed_date[4] = {0x3B, 0x62, 0xC2, 0x5C};  // 996,328,028, in every database
inline constexpr uint8_t type[4] = {'M', 'O', 'D', ' '};
inline constexpr uint8_t creator[4] = {'P', 'Q', 'T', 'K'};
inline constexpr uint8_t end_marker[4] = {'E', 'N', 'D', '.'};

// Record 0 is the end marker, record 1 the module header, record 2 the
// pattern data, record 2 + i sample i (1 to 31).
inline constexpr uint32_t header_record = 1;
inline constexpr uint32_t pattern_record = 2;
inline constexpr uint32_t first_sample_record = 3;

// Size of the record of an empty sample: two bytes that stand for no module bytes.
inline constexpr uint32_t empty_sample_record_size = 2;

// Offset of entry k's data offset in the file.
constexpr uint32_t record_entry_offset(uint32_t k) { return record_list_offset + k * record_entry_size; }

// The records of a file taken as a song database: offsets[k] is where record
// k begins, offsets[34] the file's end, so record k runs to offsets[k + 1].
struct record_list {
  size_t offsets[record_count + 1];
  constexpr size_t size(uint32_t k) const { return offsets[k + 1] - offsets[k]; }
};

// The one rule that tells a song database from a module, by the record list
// alone (type and creator are not looked at): at least the header and the
// record list, a 0 byte in the name field, 34 data offsets that do not
// decrease, the first at 350 or more, none beyond the file, and a record 1
// that holds a whole module header. Fills list when the file is one.
constexpr bool read_record_list(const uint8_t* file, size_t size, record_list& list) {
  if (size < record_list_end) return false;
  bool terminated = false;
  for (uint32_t i = 0; i < name_field_size; ++i) terminated = terminated || file[i] == 0;
  if (!terminated) return false;
  size_t floor = record_list_end;
  for (uint32_t k = 0; k < record_count; ++k) {
    const size_t offset = format::get_be32(file + record_entry_offset(k));
    if (offset < floor || offset > size) return false;
    list.offsets[k] = floor = offset;
  }
  list.offsets[record_count] = size;
  return list.size(header_record) >= module_file::header_size;
}

}  // namespace song_database
