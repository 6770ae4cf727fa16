// libsndfile and SDL2 are loaded when a subcommand needs them: what starts
// without them, what loads which, and the one line a missing library gives.

#include <gtest/gtest.h>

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
  // Both strings may stand anywhere in the trace. The first shows that the loader wrote a trace at
  // all, so false means either no trace or a trace without the name.
  return r.err.find("calling init: ") != std::string::npos &&
         r.err.find(library) != std::string::npos;
}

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
  // The two render rows differ in the output name alone: raw samples to standard output must not
  // bring in libsndfile, a .wav file must.
  const row rows[] = {
      {{"--version"}, false},
      {{"info", "s.mod"}, false},
      {{"check", "s.mod"}, false},
      {{"render", "s.mod", "--seconds", "1", "-o", "-"}, false},
      {{"render", "s.mod", "--seconds", "1", "-o", "s.wav"}, true},
  };
  for (const row& r : rows) {
    // The spelled-out map type selects the overload that takes an environment, not the one that
    // takes run_options.
    const run_result got =
        run_modhost(r.args, dir.path(), std::map<std::string, std::string>{{"LD_DEBUG", "libs"}});
    // The last argument tells the two render rows apart: "render -" and "render s.wav".
    const std::string line = r.args.size() > 1 ? r.args[0] + " " + r.args.back() : r.args[0];
    ASSERT_EQ(got.status, 0) << line;
    // This is the control for the checks below: without a trace, the rows that expect false would
    // pass for nothing.
    ASSERT_TRUE(loaded(got, "libc.so")) << line << ": the loader reported nothing";
    EXPECT_EQ(loaded(got, "libsndfile"), r.sndfile) << line;
    EXPECT_FALSE(loaded(got, "libSDL2")) << line;
  }
}

TEST(SoundLibraries, EveryCallIsFoundInTheInstalledLibraries) {
  const modhost::sndfile_calls& sf = modhost::sndfile();
  // The casts to const void* give pointers of different function types one common type, so that
  // one list can hold them.
  for (const void* call : {reinterpret_cast<const void*>(sf.open_fd), reinterpret_cast<const void*>(sf.open_virtual),
                           reinterpret_cast<const void*>(sf.seek), reinterpret_cast<const void*>(sf.close),
                           reinterpret_cast<const void*>(sf.error), reinterpret_cast<const void*>(sf.strerror),
                           reinterpret_cast<const void*>(sf.error_number),
                           reinterpret_cast<const void*>(sf.writef_short),
                           reinterpret_cast<const void*>(sf.write_raw),
                           reinterpret_cast<const void*>(sf.read_short)}) {
    EXPECT_NE(call, nullptr);
  }
  const modhost::sdl_calls& sdl = modhost::sdl();
  for (const void* call : {reinterpret_cast<const void*>(sdl.Init), reinterpret_cast<const void*>(sdl.Quit),
                           reinterpret_cast<const void*>(sdl.GetError),
                           reinterpret_cast<const void*>(sdl.OpenAudioDevice),
                           reinterpret_cast<const void*>(sdl.CloseAudioDevice),
                           reinterpret_cast<const void*>(sdl.PauseAudioDevice),
                           reinterpret_cast<const void*>(sdl.Delay)}) {
    EXPECT_NE(call, nullptr);
  }
}

TEST(SoundLibraries, AMissingLibraryIsOneLineAndStatusOne) {
  // Holds the exception beyond its handler. It stays null if load_library returns normally, and
  // the assertion below then stops the test before report_failure gets it.
  std::exception_ptr failure;
  try {
    modhost::load_library("libmodhost-absent.so.9", "to write sound files");
  } catch (const modhost::missing_library& e) {
    const std::string what = e.what();
    EXPECT_EQ(std::count(what.begin(), what.end(), '\n'), 0) << what;
    EXPECT_NE(what.find("cannot load libmodhost-absent.so.9"), std::string::npos) << what;
    EXPECT_NE(what.find("to write sound files"), std::string::npos) << what;
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure) << "no missing_library thrown";
  testing::internal::CaptureStderr();
  EXPECT_EQ(modhost::report_failure(failure), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // what() carried no newline, so the single one here is added in reporting.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("modhost: cannot load libmodhost-absent.so.9", 0), 0u) << err;
}

}  // namespace
