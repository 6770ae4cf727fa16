#pragma once
// libsndfile and SDL2, loaded when modhost first needs them rather than when
// it starts: SDL2 for play, libsndfile for the sound files that render,
// preview and capture write or read. Together they bring some fifty shared
// libraries (X11, Wayland, PulseAudio, the codecs), whose loading was most of
// the time a short render took; info, check, a render to standard output and
// --help now start without them. Each table holds the calls modhost makes,
// under the library's own names less its prefix, with the library's own types.

#include <SDL.h>
#include <sndfile.h>

#include "options.h"

namespace modhost {

// A library that cannot be loaded, or lacks a call: one line that names it
// and the subcommand's need; exit status 1.
struct missing_library : file_error {
  using file_error::file_error;
};

struct sndfile_calls {
  decltype(&::sf_open_fd) open_fd;
  decltype(&::sf_open_virtual) open_virtual;
  decltype(&::sf_close) close;
  decltype(&::sf_error) error;
  decltype(&::sf_strerror) strerror;
  decltype(&::sf_error_number) error_number;
  decltype(&::sf_writef_short) writef_short;
  decltype(&::sf_write_raw) write_raw;
  decltype(&::sf_read_short) read_short;
  decltype(&::sf_seek) seek;
};

struct sdl_calls {
  decltype(&::SDL_Init) Init;
  decltype(&::SDL_Quit) Quit;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&::SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&::SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&::SDL_Delay) Delay;
};

// The calls, the library loaded on the first use. Throws missing_library
// (again on each use while it cannot be loaded).
const sndfile_calls& sndfile();
const sdl_calls& sdl();

// Loads the shared library soname for purpose ("to write sound files"), or
// throws missing_library saying so.
void* load_library(const char* soname, const char* purpose);

}  // namespace modhost
