#include "channel_reading.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "format/module_file.h"
#include "tables.h"

namespace mod = module_file;

namespace {

// The classic notes C-1 .. B-3 of every finetune: notes 12..47 of each row
// of the period table.
bool table_period(uint32_t period) {
  static const std::array<uint16_t, 960> table = make_period_table();
  for (uint32_t row = 0; row < 16; ++row) {
    for (uint32_t note = 12; note < 48; ++note) {
      if (table[row * 60 + note] == period) return true;
    }
  }
  return false;
}

constexpr double most_implausible = 0.10;

}  // namespace

tracker_channels read_tracker_channels(std::span<const uint8_t> module) {
  tracker_channels out;
  if (module.size() < mod::header_size) return out;
  const uint8_t* header = module.data();
  const mod::channel_reading signature = mod::read_signature(header + mod::signature_offset);
  out.channels = signature.channels;
  if (std::memcmp(header + mod::signature_offset, "M.K.", 4) != 0) return out;

  const uint64_t patterns = mod::pattern_count(header);
  uint64_t samples = 0;
  for (uint32_t s = 1; s <= mod::sample_count; ++s) samples += mod::sample_bytes(header, s);
  if (module.size() != mod::header_size + patterns * mod::pattern_size(8) + samples) return out;

  // Every cell of the patterns read as 8 channels: their second half is
  // where the 4-channel reading has sample data.
  const uint8_t* from = module.data() + mod::header_size;
  const uint64_t cells = patterns * mod::pattern_size(8) / mod::cell_size;
  uint64_t implausible = 0;
  for (uint64_t i = 0; i < cells; ++i) {
    const uint8_t* c = from + i * mod::cell_size;
    const uint32_t sample = (c[0] & 0xF0u) | (uint32_t{c[2]} >> 4);
    const uint32_t period = (uint32_t{c[0]} & 0x0Fu) << 8 | c[1];
    if (sample > 31 || (period != 0 && !table_period(period))) ++implausible;
  }
  out.implausible_share = cells == 0 ? 0 : static_cast<double>(implausible) / static_cast<double>(cells);
  char text[240];
  if (header[mod::song_length_offset + 1] != 0) {
    std::snprintf(text, sizeof text,
                  "its size fits 8 channels, but its restart byte is %u, not 0 as 8-channel M.K. files have it",
                  header[mod::song_length_offset + 1]);
    out.reason = text;
    return out;
  }
  // The finetune byte whole and in every sample, empty ones too; the volume
  // of the samples with data. A file with no sample data is no such song.
  bool any_data = false;
  for (uint32_t s = 1; s <= mod::sample_count; ++s) {
    const uint8_t* h = header + mod::sample_header_offset(s);
    const bool data = mod::sample_bytes(header, s) != 0;
    any_data = any_data || data;
    if (h[mod::sample_finetune_field] != 0 || (data && h[mod::sample_volume_field] != 64)) {
      std::snprintf(text, sizeof text,
                    "its size fits 8 channels, but sample %u has finetune %u and volume %u, not 0 and 64 as "
                    "8-channel M.K. files have every sample",
                    s, h[mod::sample_finetune_field], h[mod::sample_volume_field]);
      out.reason = text;
      return out;
    }
  }
  if (!any_data) {
    out.reason = "its size fits 8 channels, but no sample has data, as every 8-channel M.K. file's has";
    return out;
  }
  if (out.implausible_share > most_implausible) {
    std::snprintf(text, sizeof text,
                  "its size fits 8 channels, but read so %.1f %% of its pattern cells are no cells (a sample above 31 "
                  "or a period outside the table)",
                  100 * out.implausible_share);
    out.reason = text;
    return out;
  }
  out.channels = 8;
  out.eight_channel_mk = true;
  std::snprintf(text, sizeof text,
                "its size fits 8 channels exactly, its restart byte is 0, every sample has finetune 0 and volume "
                "64, and its patterns read so are plausible (%.1f %% of the cells not): trackers read it as 8 channels",
                100 * out.implausible_share);
  out.reason = text;
  return out;
}
