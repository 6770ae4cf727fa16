#include "open_song.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "format/file_limit.h"
#include "input_file.h"
#include "options.h"

namespace modhost {

std::vector<uint8_t> read_song_bytes(const std::string& path) {
  int fd = open_input_file(path);
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    int err = errno;
    close(fd);
    throw file_error(path + ": cannot open: " + std::strerror(err));
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  bool failed = false;
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, f);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > largest_song_file) {
      std::fclose(f);
      throw file_error(path + ": " + largest_song_file_words);
    }
    if (got < sizeof chunk) {
      failed = std::ferror(f) != 0;
      break;
    }
  }
  int err = errno;
  std::fclose(f);
  if (failed) throw file_error(path + ": cannot read: " + std::strerror(err));
  return bytes;
}

song_session open_song(const std::string& path, const layout_options& options,
                       uint32_t extra_bytes, bool force) {
  return open_song(path, read_song_bytes(path), options, extra_bytes, force);
}

song_session open_song(const std::string& path, std::span<const uint8_t> bytes, const layout_options& options,
                       uint32_t extra_bytes, bool force) {
  song_opening opened;
  try {
    opened = open_song_bytes(bytes, options, extra_bytes, force);
  } catch (const std::bad_alloc&) {
    throw file_error(path + ": the song does not fit in the engine's memory");
  }
  switch (opened.failure) {
    case open_failure::none: break;
    case open_failure::bad_options: throw usage_error(opened.error);
    case open_failure::not_a_song:
    case open_failure::too_large: throw file_error(path + ": " + opened.error);
  }
  opened.session->path = path;
  return std::move(*opened.session);
}

layout_options layout_for(const options& o) {
  layout_options l;
  l.sample_rate = o.rate;
  l.pattern_loop = o.pattern_mode;
  l.start_order = o.order.value_or(0);
  l.echo_ticks = o.echo.ticks;
  l.echo_feedback = o.echo.feedback;
  l.master_volume = o.volume;
  return l;
}

void check_order(const song_session& s, const options& o) {
  if (o.order && *o.order >= s.song.song_length) {
    throw usage_error("--order " + std::to_string(*o.order) + " is past the song's " +
                      std::to_string(s.song.song_length) + " order positions");
  }
}

}  // namespace modhost
