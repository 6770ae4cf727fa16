#include "sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input_file.h"
#include "options.h"
#include "sound_libraries.h"

namespace modhost {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Temporary names still on disk, for the signal handler: fixed storage, no
// allocation while it runs.
constexpr int pending_slots = 4;
constexpr size_t pending_length = 4096;
char pending[pending_slots][pending_length];
volatile sig_atomic_t pending_used[pending_slots];

int remember_pending(const std::string& path) {
  for (int i = 0; i < pending_slots; ++i) {
    if (!pending_used[i] && path.size() < pending_length) {
      std::memcpy(pending[i], path.c_str(), path.size() + 1);
      pending_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void forget_pending(int slot) {
  if (slot >= 0) pending_used[slot] = 0;
}

}  // namespace

void remove_pending_outputs() {
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i]) {
      unlink(pending[i]);
      pending_used[i] = 0;
    }
  }
}

pcm_format pcm_format_for(const std::string& path) {
  if (path == "-") return pcm_format::stdout_raw16;
  if (ends_with(path, ".wav")) return pcm_format::wav16;
  if (ends_with(path, ".flac")) return pcm_format::flac16;
  if (ends_with(path, ".raw")) return pcm_format::raw16;
  if (is_direct_target(path)) return pcm_format::raw16;
  throw usage_error("cannot tell the format of '" + path + "' (use .wav, .flac, .raw or -)");
}

pcm_format byte_format_for(const std::string& path) {
  return ends_with(path, ".wav") ? pcm_format::wav8 : pcm_format::raw8;
}

bool is_direct_target(const std::string& path) {
  struct stat st {};
  return path != "-" && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void check_writable(const std::string& path) {
  if (path == "-" || is_direct_target(path)) return;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw file_error(path + ": is a folder");
  }
  std::string folder = folder_of(path);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw file_error(path + ": no such folder '" + folder + "'");
  }
  if (access(folder.c_str(), W_OK) != 0) {
    throw file_error(path + ": cannot write in '" + folder + "': " + std::strerror(errno));
  }
}

struct sound_writer::impl {
  std::string path;
  std::string temp;
  int slot = -1;
  pcm_format format{};
  SNDFILE* file = nullptr;
  bool direct = false;  // written in place: no temporary name
  bool done = false;
};

sound_writer::sound_writer(const std::string& path, pcm_format format, uint32_t rate,
                           uint32_t channels)
    : impl_(std::make_unique<impl>()) {
  impl_->path = path;
  impl_->format = format;
  if (format == pcm_format::stdout_raw16) {
    // Nothing else goes to standard output during a render: a larger buffer
    // writes the samples in fewer, larger pieces.
    std::setvbuf(stdout, nullptr, _IOFBF, 1u << 16);
    return;
  }

  check_writable(path);
  sndfile();  // loaded before a file is made, so a missing library leaves none
  int fd = -1;
  if (is_direct_target(path)) {
    impl_->direct = true;
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw file_error(path + ": cannot open: " + std::strerror(errno));
  } else {
    std::string pattern = folder_of(path) + "/." + path.substr(path.rfind('/') + 1) + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd < 0) throw file_error(path + ": cannot create: " + std::strerror(errno));
    impl_->temp = name.data();
    impl_->slot = remember_pending(impl_->temp);
    // Same permissions as a file created the ordinary way.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  switch (format) {
    case pcm_format::wav16: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case pcm_format::flac16: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case pcm_format::raw16: info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE; break;
    case pcm_format::wav8: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8; break;
    case pcm_format::raw8: info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_S8; break;
    case pcm_format::stdout_raw16: break;
  }
  impl_->file = sndfile().open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (impl_->file == nullptr) {
    std::string why = sndfile().strerror(nullptr);
    close(fd);
    if (!impl_->direct) unlink(impl_->temp.c_str());
    forget_pending(impl_->slot);
    throw file_error(path + ": cannot write: " + why);
  }
}

sound_writer::~sound_writer() {
  if (impl_->file != nullptr) sndfile().close(impl_->file);
  if (!impl_->done && !impl_->temp.empty()) unlink(impl_->temp.c_str());
  forget_pending(impl_->slot);
}

void sound_writer::write16(const int16_t* values, uint32_t frames) {
  if (impl_->format == pcm_format::stdout_raw16) {
    // Signed 16-bit little-endian, whatever this machine's order: a
    // little-endian machine writes the values as they are.
    const size_t size = static_cast<size_t>(frames) * 4;
    const void* data = values;
    std::vector<uint8_t> bytes;
    if constexpr (std::endian::native != std::endian::little) {
      bytes.resize(size);
      for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i) {
        auto v = static_cast<uint16_t>(values[i]);
        bytes[2 * i] = static_cast<uint8_t>(v & 0xff);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      data = bytes.data();
    }
    if (std::fwrite(data, 1, size, stdout) != size) {
      throw file_error("standard output: cannot write: " + std::string(std::strerror(errno)));
    }
    return;
  }
  sf_count_t want = static_cast<sf_count_t>(frames);
  if (sndfile().writef_short(impl_->file, values, want) != want) {
    throw file_error(impl_->path + ": cannot write: " + sndfile().strerror(impl_->file));
  }
}

void sound_writer::write8(const int8_t* values, uint32_t count) {
  std::vector<uint8_t> bytes(values, values + count);
  if (impl_->format == pcm_format::wav8) {
    // 8-bit WAV holds unsigned bytes.
    for (auto& b : bytes) b = static_cast<uint8_t>(b ^ 0x80u);
  }
  auto want = static_cast<sf_count_t>(count);
  if (sndfile().write_raw(impl_->file, bytes.data(), want) != want) {
    throw file_error(impl_->path + ": cannot write: " + sndfile().strerror(impl_->file));
  }
}

void sound_writer::commit() {
  if (impl_->format == pcm_format::stdout_raw16) {
    if (std::fflush(stdout) != 0) {
      throw file_error("standard output: cannot write: " + std::string(std::strerror(errno)));
    }
    impl_->done = true;
    return;
  }
  int err = sndfile().close(impl_->file);
  impl_->file = nullptr;
  if (err != 0) throw file_error(impl_->path + ": cannot write: " + sndfile().error_number(err));
  if (!impl_->direct && std::rename(impl_->temp.c_str(), impl_->path.c_str()) != 0) {
    throw file_error(impl_->path + ": cannot write: " + std::strerror(errno));
  }
  impl_->done = true;
  forget_pending(impl_->slot);
  impl_->slot = -1;
}

void write_bytes(const std::string& path, const uint8_t* bytes, uint32_t count, uint32_t rate) {
  sound_writer out(path, byte_format_for(path), rate, 1);
  out.write8(reinterpret_cast<const int8_t*>(bytes), count);
  out.commit();
}

mono_input read_mono16(const std::string& path) {
  sndfile();  // loaded before the file is opened
  SF_INFO info{};
  SNDFILE* file = sndfile().open_fd(open_input_file(path), SFM_READ, &info, SF_TRUE);
  if (file == nullptr) throw file_error(path + ": " + sndfile().strerror(nullptr));
  struct closer {
    SNDFILE* f;
    ~closer() { sndfile().close(f); }
  } guard{file};
  if (info.channels != 1) {
    throw file_error(path + ": has " + std::to_string(info.channels) +
                     " channels; capture wants a mono recording");
  }
  int sub = info.format & SF_FORMAT_SUBMASK;
  if (sub != SF_FORMAT_PCM_16) {
    throw file_error(path + ": is not 16-bit PCM; capture wants 16-bit values");
  }
  mono_input in;
  in.rate = static_cast<uint32_t>(info.samplerate);
  int16_t chunk[4096];
  for (;;) {
    sf_count_t got = sndfile().read_short(file, chunk, 4096);
    if (got <= 0) break;
    in.values.insert(in.values.end(), chunk, chunk + got);
  }
  if (sndfile().error(file) != SF_ERR_NO_ERROR) throw file_error(path + ": " + sndfile().strerror(file));
  return in;
}

}  // namespace modhost
