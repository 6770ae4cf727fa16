#include "write_module.h"

#include <cstring>

#include "../batch_driver.h"
#include "../platform.h"
#include "format/song_database.h"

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
  // What the reader requires is what tells a song database from a module:
  // the header and the record list, a name field with its 0 byte, data
  // offsets that start after the record list, do not decrease and stay
  // within the file, and a whole module header in record 1.
  db::record_list records{};
  if (!db::read_record_list(file_buffer, file_size, records)) {
    show_error("Not a song database");
    return;
  }

  char output_name[db::name_field_size];
  std::memcpy(output_name, file_buffer, sizeof output_name);
  if (!plain_file_name(output_name)) return;

  // Each record is read at its own data offset and runs to the next one; the
  // last runs to the end of the file. The record of an empty sample is a
  // placeholder that stands for no module bytes: it is left out whenever the
  // module header gives the sample no length.
  bool written[db::record_count];
  for (bool& w : written) w = true;
  written[0] = false;  // the end marker
  const std::uint8_t* header = file_buffer + records.offsets[db::header_record];
  for (std::uint32_t i = 1; i <= mod::sample_count; ++i) {
    if (mod::sample_bytes(header, i) == 0) written[db::first_sample_record + i - 1] = false;
  }

  const platform_file out = platform_create_new(output_name);
  if (out == no_file) return;  // an existing file keeps its contents
  for (std::uint32_t k = 0; k < db::record_count; ++k) {
    if (written[k]) {
      platform_write(out, file_buffer + records.offsets[k], static_cast<std::uint32_t>(records.size(k)));
    }
  }
  platform_close(out);
}
