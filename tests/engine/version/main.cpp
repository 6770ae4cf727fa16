// The main of an equivalence test binary built for one processor version
// of the engine alone (ENGINE_VERSION, a name of __builtin_cpu_supports).
// This file is built for any x86-64, so that a processor without that
// version is told so, and the tests counted as skipped (exit status 77),
// before any of the version's instructions runs.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports(ENGINE_VERSION)) {
    std::printf("skipped: this processor has no %s\n", ENGINE_VERSION);
    return 77;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
