#include "stored_samples.h"

#include <algorithm>
#include <cstring>

#include "format/module_file.h"

namespace {
bool packed_mark(const uint8_t* at, uint64_t left) { return left >= 5 && std::memcmp(at, "ADPCM", 5) == 0; }
}  // namespace

stored_samples find_stored_samples(std::span<const uint8_t> file, const song_file& song) {
  stored_samples out;
  if (song.source != song_source::module_file) {
    for (size_t i = 0; i < out.samples.size(); ++i) {
      const song_sample& s = song.samples[i];
      stored_sample& t = out.samples[i];
      t.length = s.announced_length;
      t.packed = s.announced_length > 0 && packed_mark(s.data.data(), s.data.size());
      t.stored_bytes = t.packed ? adpcm_stored_bytes(s.announced_length) : s.announced_length;
      t.present = static_cast<uint32_t>(std::min<size_t>(s.data.size(), t.stored_bytes));
      out.any_packed = out.any_packed || t.packed;
    }
    return out;
  }
  uint64_t at = module_file::header_size + uint64_t{song.pattern_count} * song.pattern_bytes();
  for (size_t i = 0; i < out.samples.size(); ++i) {
    stored_sample& t = out.samples[i];
    t.offset = at;
    t.length = song.samples[i].announced_length;
    const uint64_t left = at < file.size() ? file.size() - at : 0;
    t.packed = t.length > 0 && packed_mark(file.data() + std::min<uint64_t>(at, file.size()), left);
    t.stored_bytes = t.packed ? adpcm_stored_bytes(t.length) : t.length;
    t.present = static_cast<uint32_t>(std::min<uint64_t>(left, t.stored_bytes));
    out.any_packed = out.any_packed || t.packed;
    at += t.stored_bytes;
  }
  out.end = at;
  return out;
}
