// The page's conversions between a module and its song database, as the
// converters make them: the conversions of bytes, their pieces joined into
// page_output().

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/song_conversion.h"
#include "format/file_limit.h"
#include "page_api.h"

namespace {

// The pieces joined as the page's output.
void keep_pieces(std::span<const conversion::piece> pieces, std::size_t size, std::string name) {
  conversion::join_pieces(pieces, page_output_for(size, std::move(name)));
}

}  // namespace

// The song database of a module file named name (name_size bytes), as
// mod2pdb writes it. 1 with the database in page_output(); 0 with
// page_message() in the converters' words.
PAGE_EXPORT(module_to_database)
uint32_t module_to_database(const uint8_t* bytes, uint32_t size, const char* name, uint32_t name_size) {
  // mod2pdb reads a file whole into a buffer of this size, or refuses it.
  if (size > converter_file_limit) return page_fail("File too large");
  if (!page_input_fits(size, 2)) return 0;  // the output beside the input
  static conversion::database_output database;
  const conversion::failure failed = conversion::module_to_database(
      {bytes, size}, std::string_view(name, name_size), conversion::long_names::cut, database);
  if (failed != conversion::failure::none) return page_fail(conversion::failure_text(failed));
  keep_pieces(database.pieces, database.size, "");
  return 1;
}

// The module held in a song database, as pdb2mod writes it, and in
// page_output_name() the name stored in it when that is a module's name the
// page may save under ("" otherwise: the page names it after the database).
PAGE_EXPORT(database_to_module) uint32_t database_to_module(const uint8_t* bytes, uint32_t size) {
  if (size > converter_file_limit) return page_fail("File too large");
  if (!page_input_fits(size, 2)) return 0;
  static conversion::module_output module;
  const conversion::failure failed = conversion::database_to_module({bytes, size}, module);
  if (failed != conversion::failure::none) return page_fail(conversion::failure_text(failed));
  keep_pieces(module.parts(), module.size, conversion::usable_module_name(module.name) ? module.name : "");
  return 1;
}
