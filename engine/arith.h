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

// wide x narrow and sum + wide x narrow in 32 bits, narrow being the factor
// with fewer significant bits. The handheld's multiplier ends early on its
// second operand (Rs), 8 bits a cycle: a sample value there (9 bits with its
// sign) takes one multiplier cycle where a gain of up to 22 bits takes three.
// The compiler orders the factors as it likes, so the handheld build names
// the instruction (early clobber: the result may not share Rm).
inline int32_t mul_narrow(int32_t wide, int32_t narrow) {
#if defined(ARM_MOD_FLAT) && defined(__arm__)
  int32_t out;
  __asm__("mul %0, %1, %2" : "=&r"(out) : "r"(wide), "r"(narrow));
  return out;
#else
  return mul32(wide, narrow);
#endif
}

inline int32_t mla_narrow(int32_t sum, int32_t wide, int32_t narrow) {
#if defined(ARM_MOD_FLAT) && defined(__arm__)
  int32_t out;
  __asm__("mla %0, %1, %2, %3" : "=&r"(out) : "r"(wide), "r"(narrow), "r"(sum));
  return out;
#else
  return add32(mul32(wide, narrow), sum);
#endif
}

inline int32_t neg32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// |a| in 32 bits: the most negative value stays as it is.
inline int32_t abs32(int32_t a) { return a < 0 ? neg32(a) : a; }
