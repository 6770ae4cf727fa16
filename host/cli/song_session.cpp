#include "song_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "input_file.h"
#include "options.h"

namespace modhost {
namespace {

// No module or song database comes near this; anything larger is not one.
constexpr size_t largest_song_file = 64u << 20;

}  // namespace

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
      throw file_error(path + ": too large to be a module or a song database");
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
  song_session s;
  s.path = path;
  std::vector<uint8_t> bytes = read_song_bytes(path);
  parse_result parsed = parse_song(bytes, force ? signature_rule::any : signature_rule::known_only);
  if (!parsed.song) {
    throw file_error(path + ": " + (parsed.error.empty() ? "not a module or a song database" : parsed.error));
  }
  s.song = std::move(*parsed.song);
  uint64_t need = static_cast<uint64_t>(arena_bytes_needed(s.song, options)) + extra_bytes + 64;
  if (need > UINT32_MAX / 2) throw file_error(path + ": the song does not fit in the engine's memory");
  const std::string refusal = layout_refusal(s.song, options);
  if (!refusal.empty()) throw usage_error(refusal);
  try {
    auto memory = std::make_unique<arena>(static_cast<uint32_t>(need));
    s.layout = lay_out_song(*memory, s.song, options);
    if (s.layout.state == 0) throw std::bad_alloc();
    s.host = std::make_unique<engine_host>(std::move(memory), s.layout.state);
  } catch (const std::bad_alloc&) {
    throw file_error(path + ": the song does not fit in the engine's memory");
  }
  return s;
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

std::string directive_letters(const std::array<uint8_t, 22>& name) {
  if (name[0] != '@') return "";
  bool seen[6] = {};
  static const char order[] = "ASDCRW";
  for (int i = 1; i <= 19; ++i) {
    if (name[static_cast<size_t>(i)] == '@') break;
    for (int k = 0; k < 6; ++k) {
      if (name[static_cast<size_t>(i)] == static_cast<uint8_t>(order[k])) seen[k] = true;
    }
  }
  std::string letters;
  for (int k = 0; k < 6; ++k) {
    if (seen[k]) letters += order[k];
  }
  return letters;
}

uint32_t echo_level(const std::array<uint8_t, 22>& name) { return name[21] <= 32 ? name[21] : 0u; }

}  // namespace modhost
