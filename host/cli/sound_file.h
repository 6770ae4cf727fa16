#pragma once
// Sound files of modhost, through libsndfile. Output goes to a temporary file
// in the destination's folder, put in place by commit() once every write is
// known to have reached the disk and the file reads back whole; a writer
// that is destroyed (or a process that is interrupted) before that leaves
// nothing behind. A destination that names a device or a pipe itself
// (/dev/null, a terminal, a FIFO; not a link to one) is written to directly
// (output_target.h).
//
// Two switches of the environment slow or steer the writing, for the tests
// of faults only: MODHOST_TEST_WRITE_DELAY_MS (a pause before every write)
// and MODHOST_TEST_PLACING ("link" or "create": the fallbacks of a folder
// that cannot rename without replacing).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_target.h"

namespace modhost {

enum class pcm_format { wav16, flac16, raw16, stdout_raw16, wav8, raw8 };

// The format OUT's ending asks for: .wav, .flac, .raw, "-" (16-bit stereo
// outputs); raw for a device or pipe of another name. Throws usage_error for
// any other ending.
pcm_format pcm_format_for(const std::string& path);
// The 8-bit outputs (capture, render copy): .wav is 8-bit WAV, anything else
// raw signed bytes.
pcm_format byte_format_for(const std::string& path);

class sound_writer {
 public:
  // channels: 2 for the 16-bit formats, 1 for the 8-bit ones. Throws file_error.
  sound_writer(const std::string& path, pcm_format format, uint32_t rate, uint32_t channels);
  ~sound_writer();
  sound_writer(const sound_writer&) = delete;
  sound_writer& operator=(const sound_writer&) = delete;

  // Interleaved 16-bit values, frames x channels of them.
  void write16(const int16_t* values, uint32_t frames);
  // Signed 8-bit values (mono).
  void write8(const int8_t* values, uint32_t count);
  // Finishes the file, checks it and puts it in place. With replace, a file
  // of the name is replaced; without, an existing name never is: returns
  // false when one appeared meanwhile (the temporary is removed). Throws
  // file_error.
  bool commit(bool replace);

  struct impl;  // the file's state, for the writing functions beside the class

 private:
  std::unique_ptr<impl> impl_;
};

// Writes an 8-bit mono buffer (render copy, capture) to path, in the format
// byte_format_for() gives it, as commit(replace) puts it in place. Throws
// file_error.
bool write_bytes(const std::string& path, const uint8_t* bytes, uint32_t count, uint32_t rate,
                 bool replace);

// A 16-bit mono sound file (WAV or anything libsndfile reads), read piece by
// piece. Throws file_error naming the file, also for a read that fails
// anywhere in it, the header included (libsndfile would take a header it
// could not read whole for a shorter file). For the fault tests only,
// MODHOST_TEST_READ_ERROR_AT=OFFSET makes the read that reaches that byte
// fail.
class mono_reader {
 public:
  explicit mono_reader(const std::string& path);
  ~mono_reader();
  mono_reader(const mono_reader&) = delete;
  mono_reader& operator=(const mono_reader&) = delete;

  uint32_t rate() const { return rate_; }
  // Up to count values into values; 0 at the end. Throws file_error.
  uint32_t read(int16_t* values, uint32_t count);

 private:
  struct source {
    int fd = -1;
    int error = 0;         // errno of the first read that failed
    int64_t fail_at = -1;  // the test switch's offset
  };
  // The reads libsndfile makes, through source.
  static int64_t io_length(void* user);
  static int64_t io_seek(int64_t offset, int whence, void* user);
  static int64_t io_read(void* data, int64_t count, void* user);
  static int64_t io_write(const void* data, int64_t count, void* user);
  static int64_t io_tell(void* user);
  // Throws file_error once a read has failed.
  void check_reads() const;

  std::string path_;
  source source_;
  void* file_ = nullptr;
  uint32_t rate_ = 0;
};

// Removes every temporary output still open; safe in a signal handler.
void remove_pending_outputs();

}  // namespace modhost
