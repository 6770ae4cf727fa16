// The samples of a fixed song: data packed by ModPlug's ADPCM unpacked to
// the 8-bit samples the engine plays, while the file stays within the
// converters' limit (a tiny sample takes more bytes packed than plain).

#include <cstddef>

#include "adpcm_unpack.h"
#include "fix_pass.h"
#include "format/file_limit.h"
#include "stored_samples.h"

namespace fix_detail {

void unpack_samples(std::vector<uint8_t>& module, const song_file& song, entry_groups& mended, entry_groups& left) {
  const stored_samples stored = find_stored_samples(module, song);
  if (!stored.any_packed) return;
  const uint64_t data_offset = stored.samples.front().offset;
  // A tiny sample takes more bytes packed than plain: the sum is signed.
  int64_t unpacked_size = static_cast<int64_t>(module.size());
  for (const stored_sample& s : stored.samples)
    if (s.packed && s.present == s.stored_bytes) unpacked_size += int64_t{s.length} - int64_t{s.stored_bytes};
  auto name = [&](uint32_t i) {
    const std::string n = printable_name(song.samples[i].name);
    return "sample " + std::to_string(i + 1) + (n.empty() ? "" : " '" + n + "'");
  };
  if (unpacked_size > static_cast<int64_t>(converter_file_limit)) {
    for (uint32_t i = 0; i < stored.samples.size(); ++i) {
      if (!stored.samples[i].packed) continue;
      left.add_file(finding_kind::file,
                    text_of("%s: packed (ModPlug ADPCM, %s bytes, %s unpacked): unpacked the file would be %s "
                            "bytes, over the converters' 1,000,000, so it stays packed (the engine plays the packed "
                            "bytes as noise)",
                            name(i).c_str(), thousands(stored.samples[i].stored_bytes).c_str(),
                            thousands(stored.samples[i].length).c_str(),
                            thousands(static_cast<uint64_t>(unpacked_size)).c_str()),
                    i + 1);
    }
    return;
  }
  std::vector<uint8_t> out(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(data_offset));
  for (uint32_t i = 0; i < stored.samples.size(); ++i) {
    const stored_sample& s = stored.samples[i];
    const auto from = module.begin() + static_cast<std::ptrdiff_t>(s.offset);
    if (s.packed && s.present == s.stored_bytes) {
      const std::vector<uint8_t> plain = unpack_adpcm({module.data() + s.offset, s.present}, s.length);
      out.insert(out.end(), plain.begin(), plain.end());
      mended.add_file(finding_kind::file,
                      text_of("%s: packed sample data (ModPlug ADPCM, %s bytes): unpacked to %s bytes of 8-bit "
                              "samples",
                              name(i).c_str(), thousands(s.stored_bytes).c_str(), thousands(s.length).c_str()),
                      i + 1);
    } else {
      // A packed sample that the file cuts short stays as it is.
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(s.present));
    }
  }
  if (stored.end < module.size()) out.insert(out.end(), module.begin() + static_cast<std::ptrdiff_t>(stored.end), module.end());
  module = std::move(out);
}

}  // namespace fix_detail
