#pragma once
// Byte exchange of shared fields; the engine runs little-endian.

#include <stdint.h>

inline uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

inline void swap_in_place(uint32_t& v) { v = swap32(v); }
inline void swap_in_place(int32_t& v) { v = static_cast<int32_t>(swap32(static_cast<uint32_t>(v))); }
inline void swap_in_place(uint16_t& v) { v = swap16(v); }
