#include "write_module.h"

#include <cstring>

#include "../batch_driver.h"
#include "../output_file.h"
#include "../song_database.h"

namespace {

namespace db = song_database;
namespace mod = module_file;

// A name that names a plain file of the working directory: not empty, not
// "." or "..", and without a directory or drive separator.
bool plain_file_name(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

}  // namespace

void write_module() {
  // What the reader requires: the header and the record list, a name field
  // with its 0 byte, and data offsets that start after the record list, do
  // not decrease and stay within the file.
  if (file_size < db::record_list_end) {
    show_error("Not a song database");
    return;
  }
  if (std::memchr(file_buffer, 0, db::name_field_size) == nullptr) {
    show_error("Not a song database");
    return;
  }
  std::uint32_t offsets[db::record_count];
  for (std::uint32_t k = 0; k < db::record_count; ++k) {
    offsets[k] = db::get_be32(file_buffer + db::record_list_offset + k * db::record_entry_size);
    const std::uint32_t floor = k == 0 ? db::record_list_end : offsets[k - 1];
    if (offsets[k] < floor || offsets[k] > file_size) {
      show_error("Not a song database");
      return;
    }
  }

  char output_name[db::name_field_size];
  std::memcpy(output_name, file_buffer, sizeof output_name);
  if (!plain_file_name(output_name)) return;

  // Each record is read at its own data offset and runs to the next one; the
  // last runs to the end of the file.
  std::uint32_t record_sizes[db::record_count];
  for (std::uint32_t k = 0; k + 1 < db::record_count; ++k) record_sizes[k] = offsets[k + 1] - offsets[k];
  record_sizes[db::record_count - 1] = file_size - offsets[db::record_count - 1];

  // The record of an empty sample is a placeholder that stands for no module
  // bytes: it is left out whenever the module header gives the sample no length.
  bool written[db::record_count];
  for (bool& w : written) w = true;
  written[0] = false;  // the end marker
  if (record_sizes[db::header_record] >= mod::header_size) {
    const std::uint8_t* header = file_buffer + offsets[db::header_record];
    for (std::uint32_t i = 1; i <= mod::sample_count; ++i) {
      if (db::get_be16(header + mod::sample_length_offset(i)) == 0) written[db::first_sample_record + i - 1] = false;
    }
  }

  output_file out;
  if (!create_output(&out, output_name)) return;  // an existing file keeps its contents
  for (std::uint32_t k = 0; k < db::record_count; ++k) {
    if (written[k]) write_piece(&out, file_buffer + offsets[k], record_sizes[k]);
  }
  finish_output(&out);
}
