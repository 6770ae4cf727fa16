// libsndfile and SDL2 are loaded when a subcommand needs them: what starts
// without them, what loads which, and the one line a missing library gives.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <string>

#include "batch.h"
#include "sound_libraries.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// The libraries the dynamic loader reported loading (LD_DEBUG=libs), by name.
bool loaded(const run_result& r, const std::string& library) {
  // A name counts wherever it stands in the trace, but not before the trace shows at least one
  // initialisation. Output from a run without LD_DEBUG therefore gives false for every name, even
  // for a library that was loaded.
  return r.err.find("calling init: ") != std::string::npos &&
         r.err.find(library) != std::string::npos;
}

// The two render rows differ only in their output: samples on standard output need no libsndfile,
// while s.wav does. Each row must also end with status 0, so a command that failed early cannot
// pass for one that loads little.
TEST(SoundLibraries, EachSubcommandLoadsOnlyWhatItUses) {
  temp_folder dir;
  module_builder m(4, 1);
  m.orders({0});
  m.sample(1, square("square", 2000, 64, 0, 2000));
  m.cell(0, 0, 0, 1, 428, 0, 0);
  write_file(dir.file("s.mod"), m.bytes());
  struct row {
    std::vector<std::string> args;
    bool sndfile;
  };
  const row rows[] = {
      {{"--version"}, false},
      {{"info", "s.mod"}, false},
      {{"check", "s.mod"}, false},
      {{"render", "s.mod", "--seconds", "1", "-o", "-"}, false},
      {{"render", "s.mod", "--seconds", "1", "-o", "s.wav"}, true},
      {{"fix", "s.mod"}, false},  // a module is written as bytes
      {{"convert", "s.mod"}, false},
  };
  for (const row& r : rows) {
    // The map type is spelled out to pick the overload that takes an environment; a bare braced
    // list could also be read as run_options, whose first member is such a map.
    const run_result got =
        run_modhost(r.args, dir.path(), std::map<std::string, std::string>{{"LD_DEBUG", "libs"}});
    // The last argument tells the two renders apart in a failure message: "render -" and "render
    // s.wav".
    const std::string line = r.args.size() > 1 ? r.args[0] + " " + r.args.back() : r.args[0];
    ASSERT_EQ(got.status, 0) << line;
    // libc stands in for a working trace. Without this check an empty trace would satisfy every
    // row that expects a library to be absent.
    ASSERT_TRUE(loaded(got, "libc.so")) << line << ": the loader reported nothing";
    EXPECT_EQ(loaded(got, "libsndfile"), r.sndfile) << line;
    EXPECT_FALSE(loaded(got, "libSDL2")) << line;
  }
}

// Each call of the tables is the installed library's function of that name,
// looked up here on its own: a call bound under another name, or to the
// wrong slot, fails. (A missing one already fails the loading itself.)
TEST(SoundLibraries, EveryCallIsTheInstalledLibrarysFunctionOfItsName) {
  struct call {
    const void* bound;
    const char* name;
  };
  auto same = [](const char* soname, std::initializer_list<call> calls) {
    // RTLD_NOLOAD returns a handle only for a library already in the process, so the lookup cannot
    // load the library by itself and hide that the table did not.
    void* const library = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    // A failed assertion leaves just this lambda; the test goes on with the next library.
    ASSERT_NE(library, nullptr) << soname << " is not loaded";
    for (const call& c : calls) {
      // Checked apart from the comparison below, because dlsym also returns null for an unknown
      // name and two nulls would compare equal.
      EXPECT_NE(c.bound, nullptr) << c.name;
      EXPECT_EQ(c.bound, dlsym(library, c.name)) << soname << ": " << c.name;
    }
    // Gives back the reference that the dlopen above added.
    dlclose(library);
  };
  auto address = [](auto function) { return reinterpret_cast<const void*>(function); };
  // The table is fetched before same() runs, since same() finds nothing that is not loaded yet.
  const modhost::sndfile_calls& sf = modhost::sndfile();
  same("libsndfile.so.1", {{address(sf.open_fd), "sf_open_fd"},
                           {address(sf.open_virtual), "sf_open_virtual"},
                           {address(sf.close), "sf_close"},
                           {address(sf.error), "sf_error"},
                           {address(sf.strerror), "sf_strerror"},
                           {address(sf.error_number), "sf_error_number"},
                           {address(sf.writef_short), "sf_writef_short"},
                           {address(sf.write_raw), "sf_write_raw"},
                           {address(sf.read_short), "sf_read_short"},
                           {address(sf.seek), "sf_seek"}});
  const modhost::sdl_calls& sdl = modhost::sdl();
  same("libSDL2-2.0.so.0", {{address(sdl.Init), "SDL_Init"},
                            {address(sdl.Quit), "SDL_Quit"},
                            {address(sdl.GetError), "SDL_GetError"},
                            {address(sdl.OpenAudioDevice), "SDL_OpenAudioDevice"},
                            {address(sdl.CloseAudioDevice), "SDL_CloseAudioDevice"},
                            {address(sdl.PauseAudioDevice), "SDL_PauseAudioDevice"},
                            {address(sdl.Delay), "SDL_Delay"}});
}

TEST(SoundLibraries, AMissingLibraryIsOneLineAndStatusOne) {
  std::exception_ptr failure;
  try {
    modhost::load_library("libmodhost-absent.so.9", "to write sound files");
  } catch (const modhost::missing_library& e) {
    const std::string what = e.what();
    EXPECT_EQ(std::count(what.begin(), what.end(), '\n'), 0) << what;
    EXPECT_NE(what.find("cannot load libmodhost-absent.so.9"), std::string::npos) << what;
    EXPECT_NE(what.find("to write sound files"), std::string::npos) << what;
    // Holding the exception pointer keeps the exception alive after the catch block, so that it
    // can be handed to report_failure.
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure) << "no missing_library thrown";
  testing::internal::CaptureStderr();
  EXPECT_EQ(modhost::report_failure(failure), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // The exception's own text has no newline and the printed one exactly one, so the line end comes
  // from the reporting.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("modhost: cannot load libmodhost-absent.so.9", 0), 0u) << err;
}

}  // namespace
