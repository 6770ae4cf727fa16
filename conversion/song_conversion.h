// A module to its song database and back, as functions of bytes.
//
// Each conversion gives its output as a list of pieces in file order: spans
// into the input wherever the output repeats the input's bytes (the module
// header, the patterns, the samples), and spans into the few bytes the
// conversion makes itself (the database header and record list, the 2-byte
// records of samples that have no bytes). The batch converters write one
// call per piece straight from their file buffer; modhost and the web page
// join the pieces. Failures are values: nothing here throws or allocates,
// so that the web page's build, which has no exceptions, links it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "format/song_database.h"

namespace conversion {

using piece = std::span<const std::uint8_t>;

enum class failure : std::uint8_t {
  none,
  not_a_module,            // shorter than its header and pattern data
  channels_not_supported,  // a signature no plain 4-, 6- or 8-channel reading fits
  not_a_song_database,     // its record list is not one a reader can take
  file_too_large,          // over the converters' buffer (format/file_limit.h)
};

// The converters' message for a failure: "Not a module" and so on.
const char* failure_text(failure f);

// Pieces of a song database: header, record count, 34 record entries, end
// marker, module header, patterns and 31 sample records.
inline constexpr std::size_t database_pieces = 70;
// Pieces of a module: the module header, the patterns and at most 31 samples.
inline constexpr std::size_t most_module_pieces = 33;

// The database of one module. Its pieces point into the module given and into
// this record, which is therefore neither copied nor moved.
struct database_output {
  database_output() = default;
  database_output(const database_output&) = delete;
  database_output& operator=(const database_output&) = delete;

  piece pieces[database_pieces];
  std::size_t size = 0;  // bytes of the whole database

  // The bytes the conversion makes.
  std::uint8_t header[song_database::fixed_header_size];
  std::uint8_t record_count[2];
  std::uint8_t entries[song_database::record_count][song_database::record_entry_size];
  std::uint8_t placeholders[module_file::sample_count][song_database::empty_sample_record_size];
};

// How a module name longer than the name field's 31 characters is stored.
enum class long_names : std::uint8_t {
  cut,             // its first 31 characters (mod2pdb's rule)
  keep_extension,  // shortened before its extension, so "...long.mod" stays a .mod
};

// The song database of `module`, whose file is named `name` (no folder).
// A module that holds less than its header announces keeps what it has: a
// sample cut short gives the bytes the file has, one with no bytes left a
// 2-byte record of zeros. Fills `out` and gives failure::none, or gives
// not_a_module or channels_not_supported and leaves `out` unspecified.
failure module_to_database(std::span<const std::uint8_t> module, std::string_view name, long_names rule,
                           database_output& out);

// The module held in one song database, and the name stored in it.
struct module_output {
  module_output() = default;
  module_output(const module_output&) = delete;
  module_output& operator=(const module_output&) = delete;

  piece pieces[most_module_pieces];
  std::size_t piece_count = 0;
  std::size_t size = 0;  // bytes of the whole module
  // The name field up to its 0 byte: the name the module was converted from.
  char name[song_database::name_field_size];

  std::span<const piece> parts() const { return {pieces, piece_count}; }
};

// The module of `database`: records 1 to 33, each read at its own data
// offset, less the 2-byte records that stand for no module bytes (those of
// samples the header gives no length, and the zeros of a sample given more
// than 2 bytes that had none left in the module). Fills `out` and gives
// failure::none, or gives not_a_song_database.
failure database_to_module(std::span<const std::uint8_t> database, module_output& out);

// Whether a stored name names a plain file of the folder it is written to:
// not empty, not "." or "..", and without a directory or drive separator
// ('/', '\\', ':').
bool plain_file_name(std::string_view name);

// Whether a stored name may name the module written for a database where an
// existing file of that name may be replaced (modhost convert --force, the
// page's download): a plain file name that is visible (no leading '.', no
// control character), not taken for an option (no leading '-') and ends in
// ".mod" in any letter case. A database then
// cannot choose to turn a file of another kind, or a hidden one, into module
// bytes. pdb2mod, which never replaces a file, takes any plain file name.
bool usable_module_name(std::string_view name);

// Copies the pieces one after the other into `into`, which holds at least
// the sum of their sizes.
void join_pieces(std::span<const piece> pieces, std::uint8_t* into);

}  // namespace conversion
