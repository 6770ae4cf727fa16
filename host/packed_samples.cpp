#include "packed_samples.h"

#include <algorithm>
#include <cstring>

#include "format/module_file.h"

std::array<stored_sample, 31> stored_samples(std::span<const uint8_t> module, uint32_t data_offset) {
  std::array<stored_sample, 31> out{};
  if (module.size() < module_file::header_size) return out;
  size_t at = data_offset;
  for (uint32_t i = 0; i < module_file::sample_count; ++i) {
    stored_sample& s = out[i];
    s.length = 2 * format::get_be16(module.data() + module_file::sample_length_offset(i + 1));
    s.offset = static_cast<uint32_t>(std::min(at, module.size()));
    const size_t left = module.size() - s.offset;
    s.packed = s.length > 0 && left >= adpcm_packed_size(s.length) &&
               std::memcmp(module.data() + s.offset, adpcm_mark, adpcm_mark_size) == 0;
    const size_t wanted = s.packed ? adpcm_packed_size(s.length) : s.length;
    s.stored = static_cast<uint32_t>(std::min(wanted, left));
    at = s.offset + wanted;
  }
  return out;
}

bool has_packed_samples(const std::array<stored_sample, 31>& samples) {
  for (const stored_sample& s : samples)
    if (s.packed) return true;
  return false;
}

std::vector<uint8_t> unpack_adpcm(std::span<const uint8_t> packed, uint32_t length) {
  std::vector<uint8_t> out(length);
  if (packed.size() < adpcm_packed_size(length)) return {};
  const uint8_t* table = packed.data() + adpcm_mark_size;
  const uint8_t* nibbles = table + adpcm_table_size;
  uint8_t value = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const uint8_t pair = nibbles[k / 2];
    value = static_cast<uint8_t>(value + table[(k & 1u) ? pair >> 4 : pair & 15u]);
    out[k] = value;
  }
  return out;
}
