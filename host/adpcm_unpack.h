#pragma once
// Unpacking a sample that a tracker stored packed by ModPlug's ADPCM scheme
// (the layout is in stored_samples.h): each 4-bit index, the low nibble
// first, picks a delta of the table that is added to the value before,
// which starts at 0. A function of bytes, no exceptions.

#include <cstdint>
#include <span>
#include <vector>

// The `length` plain 8-bit bytes of the packed sample whose bytes begin
// with its mark; empty when fewer than adpcm_stored_bytes(length) are given.
std::vector<uint8_t> unpack_adpcm(std::span<const uint8_t> packed, uint32_t length);
