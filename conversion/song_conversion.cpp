#include "song_conversion.h"

#include <cstring>

namespace conversion {
namespace {

namespace db = song_database;
namespace mod = module_file;

// The header up to the record count, with its name field filled from `name`.
void make_header(std::uint8_t* header, std::string_view name, long_names rule) {
  std::memset(header, 0, db::fixed_header_size);
  std::memcpy(header + db::creation_date_offset, db::fixed_date, 4);
  std::memcpy(header + db::modification_date_offset, db::fixed_date, 4);
  std::memcpy(header + db::backup_date_offset, db::fixed_date, 4);
  std::memcpy(header + db::type_offset, db::type, 4);
  std::memcpy(header + db::creator_offset, db::creator, 4);

  // At most 31 characters, then 0 bytes to the end of the field, so that a
  // database does not depend on the names converted before it.
  constexpr std::size_t room = db::name_field_size - 1;
  if (name.size() <= room) {
    std::memcpy(header, name.data(), name.size());
    return;
  }
  const std::size_t dot = name.rfind('.');
  const std::size_t extension = dot == std::string_view::npos || dot == 0 ? 0 : name.size() - dot;
  if (rule == long_names::cut || extension == 0 || extension >= room) {
    std::memcpy(header, name.data(), room);
    return;
  }
  std::memcpy(header, name.data(), room - extension);
  std::memcpy(header + room - extension, name.data() + dot, extension);
}

}  // namespace

const char* failure_text(failure f) {
  switch (f) {
    case failure::none: return "";
    case failure::not_a_module: return "Not a module";
    case failure::channels_not_supported: return "Channels not supported";
    case failure::not_a_song_database: return "Not a song database";
    case failure::file_too_large: return "File too large";
  }
  return "";
}

failure module_to_database(std::span<const std::uint8_t> module, std::string_view name, long_names rule,
                           database_output& out) {
  const std::uint8_t* file = module.data();
  // Sizes beyond 32 bits are no module a converter reads; counted as such
  // they could not wrap below the header.
  const std::size_t file_size = module.size();

  // The header and the whole pattern data must be there.
  if (file_size < mod::header_size) return failure::not_a_module;
  const mod::channel_reading reading = mod::read_signature(file + mod::signature_offset);
  if (reading.kind == mod::signature_kind::unsupported) return failure::channels_not_supported;
  const std::uint32_t pattern_bytes = mod::pattern_count(file) * mod::pattern_size(reading.channels);
  if (file_size - mod::header_size < pattern_bytes) return failure::not_a_module;

  // The sample records. A sample's data lie 2·W bytes long from the source
  // position; a file that ends early gives the bytes it has. An empty
  // sample's 2-byte record holds the bytes at the source position as far as
  // the file has them, 0 beyond; a sample with no bytes left gets 2 zeros.
  piece* const samples = out.pieces + (database_pieces - mod::sample_count);
  std::size_t position = mod::header_size + pattern_bytes;
  for (std::uint32_t i = 0; i < mod::sample_count; ++i) {
    const std::size_t length = mod::sample_bytes(file, i + 1);
    const std::size_t left = file_size - position;
    const std::size_t taken = length < left ? length : left;
    if (taken > 0) {
      samples[i] = {file + position, taken};
      position += taken;
    } else if (length == 0 && left >= db::empty_sample_record_size) {
      samples[i] = {file + position, db::empty_sample_record_size};
    } else {
      const std::size_t there = length == 0 ? left : 0;
      std::memset(out.placeholders[i], 0, db::empty_sample_record_size);
      if (there > 0) std::memcpy(out.placeholders[i], file + position, there);
      samples[i] = {out.placeholders[i], db::empty_sample_record_size};
    }
  }

  make_header(out.header, name, rule);
  format::put_be16(out.record_count, db::record_count);
  std::memset(out.entries, 0, sizeof out.entries);
  std::size_t offset = db::end_marker_offset;
  const std::size_t record_sizes[3] = {sizeof db::end_marker, mod::header_size, pattern_bytes};
  for (std::uint32_t k = 0; k < db::record_count; ++k) {
    format::put_be32(out.entries[k], static_cast<std::uint32_t>(offset));
    offset += k < 3 ? record_sizes[k] : samples[k - 3].size();
  }
  out.size = offset;

  std::size_t p = 0;
  out.pieces[p++] = {out.header, sizeof out.header};
  out.pieces[p++] = {out.record_count, sizeof out.record_count};
  for (const auto& entry : out.entries) out.pieces[p++] = {entry, sizeof entry};
  out.pieces[p++] = {db::end_marker, sizeof db::end_marker};
  out.pieces[p++] = {file, mod::header_size};
  out.pieces[p++] = {file + mod::header_size, pattern_bytes};
  return failure::none;
}

failure database_to_module(std::span<const std::uint8_t> database, module_output& out) {
  // What the reader requires is what tells a song database from a module:
  // the header and the record list, a name field with its 0 byte, data
  // offsets that start after the record list, do not decrease and stay
  // within the file, and a whole module header in record 1.
  db::record_list records{};
  if (!db::read_record_list(database.data(), database.size(), records)) return failure::not_a_song_database;
  std::memcpy(out.name, database.data(), sizeof out.name);

  // Each record is read at its own data offset and runs to the next one; the
  // last runs to the end of the file. Record 0 is the end marker. The
  // 2-byte record of a sample that has no module bytes is left out: the
  // placeholder of an empty sample, and the zeros that stand for a sample
  // the module had no bytes left for. A real sample of 2 bytes, zeros or
  // not, comes back, as does a sample cut to 2 bytes that are not zeros.
  const std::uint8_t* header = database.data() + records.offsets[db::header_record];
  out.piece_count = 0;
  out.size = 0;
  for (std::uint32_t k = db::header_record; k < db::record_count; ++k) {
    const piece record = database.subspan(records.offsets[k], records.size(k));
    if (k >= db::first_sample_record) {
      const std::uint32_t announced = mod::sample_bytes(header, k - db::first_sample_record + 1);
      const bool zeros = record.size() == db::empty_sample_record_size && record[0] == 0 && record[1] == 0;
      if (announced == 0 || (announced > db::empty_sample_record_size && zeros)) continue;
    }
    if (record.empty()) continue;
    out.pieces[out.piece_count++] = record;
    out.size += record.size();
  }
  return failure::none;
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

bool usable_module_name(std::string_view name) {
  // A leading '-' would make the file an option to the next program a glob
  // hands it to ("rm *.mod").
  if (!plain_file_name(name) || name.front() == '.' || name.front() == '-' || name.size() < 5) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  const std::string_view ending = name.substr(name.size() - 4);
  for (size_t i = 0; i < 4; ++i) {
    const char lower = ending[i] >= 'A' && ending[i] <= 'Z' ? static_cast<char>(ending[i] - 'A' + 'a') : ending[i];
    if (lower != ".mod"[i]) return false;
  }
  return true;
}

void join_pieces(std::span<const piece> pieces, std::uint8_t* into) {
  for (const piece& p : pieces) {
    if (p.empty()) continue;
    std::memcpy(into, p.data(), p.size());
    into += p.size();
  }
}

}  // namespace conversion
