#pragma once
// Sample data as a module file stores it: each sample's bytes back to back
// after the patterns, either plain (the length its header announces) or
// packed by ModPlug's ADPCM scheme: the mark "ADPCM", a table of 16 signed
// deltas, then one 4-bit table index a byte value, the low nibble first,
// each delta added to the value before (which starts at 0). A packed sample
// of n bytes takes 5 + 16 + (n + 1) / 2 bytes of the file.
//
// Functions of bytes, no exceptions.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr char adpcm_mark[] = "ADPCM";
inline constexpr uint32_t adpcm_mark_size = 5;
inline constexpr uint32_t adpcm_table_size = 16;

// Bytes of the file that a packed sample of `length` bytes takes.
constexpr uint32_t adpcm_packed_size(uint32_t length) {
  return adpcm_mark_size + adpcm_table_size + (length + 1) / 2;
}

// Where one sample's data lie in the file.
struct stored_sample {
  uint32_t offset = 0;  // first byte in the file
  uint32_t length = 0;  // bytes the header announces (the unpacked length)
  uint32_t stored = 0;  // bytes of the file it takes (fewer when the file ends first)
  bool packed = false;  // begins with the mark and the file holds its packed size
};

// The 31 samples of a module file whose sample data begin at data_offset,
// each after the one before as it is stored: a sample that begins with the
// mark and fits its packed size in the file is taken as packed.
std::array<stored_sample, 31> stored_samples(std::span<const uint8_t> module, uint32_t data_offset);

// Whether any sample is stored packed.
bool has_packed_samples(const std::array<stored_sample, 31>& samples);

// The plain 8-bit bytes of a packed sample, `length` of them, from the
// bytes that begin with its mark (at least adpcm_packed_size(length)).
std::vector<uint8_t> unpack_adpcm(std::span<const uint8_t> packed, uint32_t length);
