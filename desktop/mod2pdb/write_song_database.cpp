#include "write_song_database.h"

#include <cstring>

#include "../batch_driver.h"
#include "../platform.h"
#include "format/song_database.h"

namespace {

namespace db = song_database;
namespace mod = module_file;

// The database header up to the record count. Only the name field changes
// from module to module.
std::uint8_t db_header[db::fixed_header_size];

void set_up_db_header() {
  std::memset(db_header, 0, sizeof db_header);
  std::memcpy(db_header + db::creation_date_offset, db::fixed_date, 4);
  std::memcpy(db_header + db::modification_date_offset, db::fixed_date, 4);
  std::memcpy(db_header + db::backup_date_offset, db::fixed_date, 4);
  std::memcpy(db_header + db::type_offset, db::type, 4);
  std::memcpy(db_header + db::creator_offset, db::creator, 4);
}

// One record: where its bytes lie and how many there are.
struct piece {
  const std::uint8_t* data;
  std::uint32_t size;
};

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

// The name field: the module's own name, at most 31 characters, then 0
// bytes to the end of the field (so that a database does not depend on the
// names converted before it).
void set_name_field() {
  std::memset(db_header, 0, db::name_field_size);
  for (std::size_t i = 0; i < db::name_field_size - 1 && current_name[i] != '\0'; ++i) {
    db_header[i] = static_cast<std::uint8_t>(current_name[i]);
  }
}

}  // namespace

void write_song_database() {
  static bool header_ready = false;
  if (!header_ready) {
    set_up_db_header();
    header_ready = true;
  }

  // The header and the whole pattern data must be there.
  if (file_size < mod::header_size) {
    show_error("Not a module");
    return;
  }
  const mod::channel_reading reading = mod::read_signature(file_buffer + mod::signature_offset);
  if (reading.kind == mod::signature_kind::unsupported) {
    show_error("Channels not supported");
    return;
  }
  const std::uint32_t pattern_size = mod::pattern_size(reading.channels);
  const std::uint32_t pattern_count = mod::pattern_count(file_buffer);  // 1 to 256
  const std::uint32_t pattern_bytes = pattern_count * pattern_size;
  if (file_size - mod::header_size < pattern_bytes) {
    show_error("Not a module");
    return;
  }

  // The sample records. A sample's data lie 2·W bytes long from the source
  // position; a file that ends early gives the bytes it has. An empty
  // sample's 2-byte record holds the bytes at the source position as far as
  // the file has them, 0 beyond; so does the record of a sample with no
  // bytes left.
  static std::uint8_t placeholders[mod::sample_count][db::empty_sample_record_size];
  piece samples[mod::sample_count];
  std::uint32_t position = mod::header_size + pattern_bytes;
  for (std::uint32_t i = 0; i < mod::sample_count; ++i) {
    const std::uint32_t length = mod::sample_bytes(file_buffer, i + 1);
    const std::uint32_t left = file_size - position;
    const std::uint32_t taken = length < left ? length : left;
    if (taken > 0) {
      samples[i] = {file_buffer + position, taken};
      position += taken;
    } else if (length == 0 && left >= db::empty_sample_record_size) {
      samples[i] = {file_buffer + position, db::empty_sample_record_size};
    } else {
      const std::uint32_t there = length == 0 ? left : 0;
      std::memset(placeholders[i], 0, db::empty_sample_record_size);
      std::memcpy(placeholders[i], file_buffer + position, there);
      samples[i] = {placeholders[i], db::empty_sample_record_size};
    }
  }

  make_output_name();
  const platform_file out = platform_create_new(output_name);
  if (out == no_file) return;  // an existing file keeps its contents
  set_name_field();

  std::uint8_t count[2];
  format::put_be16(count, db::record_count);
  std::uint8_t entries[db::record_count][db::record_entry_size] = {};
  std::uint32_t offset = db::end_marker_offset;
  const std::uint32_t record_sizes[3] = {sizeof db::end_marker, mod::header_size, pattern_bytes};
  for (std::uint32_t k = 0; k < db::record_count; ++k) {
    format::put_be32(entries[k], offset);
    offset += k < 3 ? record_sizes[k] : samples[k - 3].size;
  }

  platform_write(out, db_header, sizeof db_header);
  platform_write(out, count, sizeof count);
  for (auto& entry : entries) platform_write(out, entry, sizeof entry);
  platform_write(out, db::end_marker, sizeof db::end_marker);
  platform_write(out, file_buffer, mod::header_size);
  platform_write(out, file_buffer + mod::header_size, pattern_bytes);
  for (const piece& sample : samples) platform_write(out, sample.data, sample.size);
  platform_close(out);
}
