#include "write_song_database.h"

#include <cstring>

#include "../batch_driver.h"
#include "../output_file.h"
#include "conversion/song_conversion.h"

namespace {

// The output name: everything up to and including the first "." of the
// module's name, then "PDB"; a name without "." gains ".PDB".
char output_name[current_name_size + 4];

void make_output_name() {
  std::size_t i = 0;
  while (current_name[i] != '\0' && current_name[i] != '.') {
    output_name[i] = current_name[i];
    ++i;
  }
  output_name[i++] = '.';
  std::memcpy(output_name + i, "PDB", 4);
}

}  // namespace

void write_song_database() {
  // Its pieces point into file_buffer and into this record: no copy of the
  // module is made.
  static conversion::database_output database;
  const conversion::failure failed = conversion::module_to_database(
      {file_buffer, file_size}, current_name, conversion::long_names::cut, database);
  if (failed != conversion::failure::none) {
    show_error(conversion::failure_text(failed));
    return;
  }
  make_output_name();
  output_file out;
  if (!create_output(&out, output_name)) return;  // an existing file keeps its contents
  for (const conversion::piece& p : database.pieces) {
    write_piece(&out, p.data(), static_cast<std::uint32_t>(p.size()));
  }
  finish_output(&out);
}
