# The WebAssembly system interface as a CMake platform (cmake/wasm32-wasi.cmake
# puts this folder on the module path): programs are .wasm files, there are
# no shared libraries.
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
