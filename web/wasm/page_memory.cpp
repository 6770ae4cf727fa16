// The page's operator new: Debian's wasm32 C++ library is built without
// exceptions, and its new then gives a null pointer when memory runs out,
// which the library's containers write through (into the heap's start).
// Here a failed allocation traps instead: the call ends with a
// WebAssembly.RuntimeError and nothing is written anywhere. The calls check
// their room first (page_input_fits), so that a song too large for what is
// left fails as a value; the trap is what remains for the unforeseen.

#include <cstdlib>
#include <new>

namespace {
void* obtain(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) __builtin_trap();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return obtain(size); }
void* operator new[](std::size_t size) { return obtain(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
