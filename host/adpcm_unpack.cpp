#include "adpcm_unpack.h"

#include "stored_samples.h"

namespace {
constexpr uint32_t mark_bytes = 5;    // "ADPCM"
constexpr uint32_t table_bytes = 16;  // the deltas, signed bytes
}  // namespace

std::vector<uint8_t> unpack_adpcm(std::span<const uint8_t> packed, uint32_t length) {
  static_assert(adpcm_stored_bytes(0) == mark_bytes + table_bytes);
  if (packed.size() < adpcm_stored_bytes(length)) return {};
  const uint8_t* table = packed.data() + mark_bytes;
  const uint8_t* indices = table + table_bytes;
  std::vector<uint8_t> out(length);
  uint8_t value = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const uint8_t pair = indices[k / 2];
    value = static_cast<uint8_t>(value + table[(k & 1u) != 0 ? pair >> 4 : pair & 15u]);
    out[k] = value;
  }
  return out;
}
