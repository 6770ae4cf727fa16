#include "write_module.h"

#include "../batch_driver.h"
#include "../output_file.h"
#include "conversion/song_conversion.h"

void write_module() {
  static conversion::module_output module;
  if (conversion::database_to_module({file_buffer, file_size}, module) != conversion::failure::none) {
    show_error(conversion::failure_text(conversion::failure::not_a_song_database));
    return;
  }
  // A name that names no plain file of the working directory is skipped
  // without a word, like an output that cannot be created.
  if (!conversion::plain_file_name(module.name)) return;

  output_file out;
  if (!create_output(&out, module.name)) return;  // an existing file keeps its contents
  for (const conversion::piece& p : module.parts()) {
    write_piece(&out, p.data(), static_cast<std::uint32_t>(p.size()));
  }
  finish_output(&out);
}
