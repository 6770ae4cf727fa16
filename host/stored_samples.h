#pragma once
// Where each sample's bytes lie in a module file. A tracker may store a
// sample packed (ModPlug ADPCM: the mark "ADPCM", a table of 16 deltas, then
// two 4-bit indices into it a byte, low nibble first), which takes about half
// its bytes; the samples after it follow at the packed size. The header
// announces the unpacked length either way.

#include <array>
#include <cstdint>
#include <span>

#include "song_layout.h"

// Bytes a packed sample of `length` unpacked bytes takes in the file.
constexpr uint32_t adpcm_stored_bytes(uint32_t length) { return 5 + 16 + (length + 1) / 2; }

struct stored_sample {
  uint64_t offset = 0;        // where its bytes begin in the file
  uint32_t length = 0;        // the announced length in bytes, unpacked
  uint32_t stored_bytes = 0;  // what it takes in the file: length, or the packed size
  uint32_t present = 0;       // of stored_bytes, what the file holds
  bool packed = false;
};

struct stored_samples {
  std::array<stored_sample, 31> samples{};
  bool any_packed = false;
  uint64_t end = 0;  // where the announced data end, packed sizes counted
};

// For a module file, the samples as its bytes hold them; for a song
// database, each record's bytes (packed when they begin with the mark),
// offsets 0.
stored_samples find_stored_samples(std::span<const uint8_t> file, const song_file& song);
