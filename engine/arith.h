#pragma once
// The engine's arithmetic: 32-bit two's complement, sums and products keep
// their low 32 bits. Written over unsigned values so that every wrap is
// defined; right shifts of signed values are arithmetic.

#include <stdint.h>

inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline int32_t neg32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// |a| in 32 bits: the most negative value stays as it is.
inline int32_t abs32(int32_t a) { return a < 0 ? neg32(a) : a; }
