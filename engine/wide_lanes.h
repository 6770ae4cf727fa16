#pragma once
// Functions marked WIDE_LANES hold loops that compilers widen into vector
// instructions. A desktop build for x86-64 compiles each of them three
// times, for any x86-64 processor, for those with AVX2 (twice the lanes) and
// for those with AVX-512 (x86-64-v4: the byte and word instructions in
// 512-bit registers, four times the lanes), and picks one when the program
// is loaded: one binary runs on every x86-64 machine. All come from the same
// source and give the same bits. What such a function calls is compiled for
// its processor only where it is inlined: WIDE_LANES_INLINE makes sure of it
// on the desktop and leaves the handheld's choice alone.
//
// WIDE_LANES_ONE_VERSION builds the one version that the compiler's target
// gives (-march=x86-64, -mavx2 or -march=x86-64-v4), so that the tests can
// check each version on its own on a machine that would pick another.
#define WIDE_LANES_AVX512 "arch=x86-64-v4"
#if !defined(ARM_MOD_FLAT) && defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && \
    !defined(WIDE_LANES_ONE_VERSION)
#define WIDE_LANES __attribute__((target_clones(WIDE_LANES_AVX512, "avx2", "default")))
#else
#define WIDE_LANES
#endif

// WIDE_LANES_256: the same for loops that run faster in 256-bit registers
// than in 512-bit ones (the echo's blocks of pairs, measured in
// bench/engine), compiled for any x86-64 and for AVX2 only, so that a
// processor with AVX-512 takes the AVX2 version. Where there are no
// versions the function is part of its caller, as if written there.
#if !defined(ARM_MOD_FLAT) && defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && \
    !defined(WIDE_LANES_ONE_VERSION)
#define WIDE_LANES_256 __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_LANES_256 __attribute__((always_inline)) inline
#endif

#if defined(ARM_MOD_FLAT)
#define WIDE_LANES_INLINE inline
#else
#define WIDE_LANES_INLINE __attribute__((always_inline)) inline
#endif

// Out of line on the handheld, where a loop then has the registers to
// itself and a call's stack stays small; inlined on the desktop, also into
// the WIDE_LANES functions.
#if defined(ARM_MOD_FLAT)
#define HANDHELD_OUT_OF_LINE __attribute__((noinline))
#else
#define HANDHELD_OUT_OF_LINE __attribute__((always_inline)) inline
#endif
