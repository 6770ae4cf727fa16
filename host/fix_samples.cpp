// The samples of a fixed song: data packed by ModPlug's ADPCM unpacked to
// the 8-bit samples the engine plays, while the file fix writes stays
// within the converters' limit.

#include <cstddef>

#include "adpcm_unpack.h"
#include "conversion/song_conversion.h"
#include "fix_pass.h"
#include "format/file_limit.h"
#include "stored_samples.h"

namespace fix_detail {

namespace {

// The size of the file fix writes for module: the module, or the song
// database that holds it when the song came as one.
uint64_t written_size(const std::vector<uint8_t>& module, song_source source) {
  if (source == song_source::module_file) return module.size();
  conversion::database_output database;
  if (conversion::module_to_database(module, "", conversion::long_names::cut, database) != conversion::failure::none)
    return module.size();
  return database.size;
}

}  // namespace

// Unpacks ADPCM samples in place of their packed bytes, when the file fix
// writes (the module, or its song database) stays within the converters'
// limit.
void unpack_samples(std::vector<uint8_t>& module, const song_file& song, song_source source, entry_groups& mended,
                    entry_groups& left) {
  const stored_samples stored = find_stored_samples(module, song);
  if (!stored.any_packed) return;
  const uint64_t data_offset = stored.samples.front().offset;
  auto name = [&](uint32_t i) {
    const std::string n = printable_name(song.samples[i].name);
    return "sample " + std::to_string(i + 1) + (n.empty() ? "" : " '" + n + "'");
  };
  std::vector<uint8_t> out(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(data_offset));
  std::vector<std::pair<uint32_t, std::string>> unpacked;  // sample, what was done
  for (uint32_t i = 0; i < stored.samples.size(); ++i) {
    const stored_sample& s = stored.samples[i];
    const auto from = module.begin() + static_cast<std::ptrdiff_t>(s.offset);
    if (s.packed && s.present == s.stored_bytes) {
      const std::vector<uint8_t> plain = unpack_adpcm({module.data() + s.offset, s.present}, s.length);
      out.insert(out.end(), plain.begin(), plain.end());
      unpacked.emplace_back(i + 1, text_of("%s: packed sample data (ModPlug ADPCM, %s bytes): unpacked to %s bytes of "
                                           "8-bit samples",
                                           name(i).c_str(), thousands(s.stored_bytes).c_str(),
                                           thousands(s.length).c_str()));
    } else {
      // A packed sample that the file cuts short stays as it is.
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(s.present));
    }
  }
  if (stored.end < module.size()) out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(stored.end), module.end());
  const uint64_t unpacked_size = written_size(out, source);
  if (unpacked_size > converter_file_limit) {
    for (uint32_t i = 0; i < stored.samples.size(); ++i) {
      if (!stored.samples[i].packed) continue;
      left.add_file(finding_kind::file,
                    text_of("%s: packed (ModPlug ADPCM, %s bytes, %s unpacked): unpacked the file would be %s "
                            "bytes, over the converters' 1,000,000, so it stays packed (the engine plays the packed "
                            "bytes as noise)",
                            name(i).c_str(), thousands(stored.samples[i].stored_bytes).c_str(),
                            thousands(stored.samples[i].length).c_str(), thousands(unpacked_size).c_str()),
                    finding_effect::timbre, i + 1);
    }
    return;
  }
  for (const auto& [sample, text] : unpacked) mended.add_file(finding_kind::file, text, finding_effect::timbre, sample);
  module = std::move(out);
}

}  // namespace fix_detail
