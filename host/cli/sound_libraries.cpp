#include "sound_libraries.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace modhost {
namespace {

// The sonames of the libraries that the build's headers describe (Debian's
// libsndfile1 and libsdl2-2.0-0).
constexpr const char* sndfile_library = "libsndfile.so.1";
constexpr const char* sdl_library = "libSDL2-2.0.so.0";

// Sets call to the library's function name. The address comes as an object
// pointer; it is copied into the function pointer bit for bit.
template <class Function>
void bind(void* library, const char* soname, const char* name, Function& call) {
  void* const address = dlsym(library, name);
  if (address == nullptr) throw missing_library(std::string(soname) + " has no " + name);
  static_assert(sizeof(address) == sizeof(call));
  std::memcpy(&call, &address, sizeof(call));
}

}  // namespace

void* load_library(const char* soname, const char* purpose) {
  void* const library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw missing_library(std::string("cannot load ") + soname + ", which modhost needs " + purpose +
                          (why != nullptr ? std::string(": ") + why : std::string()));
  }
  return library;
}

const sndfile_calls& sndfile() {
  // A throwing initialiser leaves the table to be loaded on the next use.
  static const sndfile_calls calls = [] {
    void* const library = load_library(sndfile_library, "to write and read sound files");
    sndfile_calls c{};
    bind(library, sndfile_library, "sf_open_fd", c.open_fd);
    bind(library, sndfile_library, "sf_open_virtual", c.open_virtual);
    bind(library, sndfile_library, "sf_close", c.close);
    bind(library, sndfile_library, "sf_error", c.error);
    bind(library, sndfile_library, "sf_strerror", c.strerror);
    bind(library, sndfile_library, "sf_error_number", c.error_number);
    bind(library, sndfile_library, "sf_writef_short", c.writef_short);
    bind(library, sndfile_library, "sf_write_raw", c.write_raw);
    bind(library, sndfile_library, "sf_read_short", c.read_short);
    bind(library, sndfile_library, "sf_seek", c.seek);
    return c;
  }();
  return calls;
}

const sdl_calls& sdl() {
  static const sdl_calls calls = [] {
    void* const library = load_library(sdl_library, "to play through the sound card");
    sdl_calls c{};
    bind(library, sdl_library, "SDL_Init", c.Init);
    bind(library, sdl_library, "SDL_Quit", c.Quit);
    bind(library, sdl_library, "SDL_GetError", c.GetError);
    bind(library, sdl_library, "SDL_OpenAudioDevice", c.OpenAudioDevice);
    bind(library, sdl_library, "SDL_CloseAudioDevice", c.CloseAudioDevice);
    bind(library, sdl_library, "SDL_PauseAudioDevice", c.PauseAudioDevice);
    bind(library, sdl_library, "SDL_Delay", c.Delay);
    return c;
  }();
  return calls;
}

}  // namespace modhost
