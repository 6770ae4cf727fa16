#include "sound_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "file_placing/place_new.h"
#include "file_placing/temporary_gate.h"
#include "input_file.h"
#include "options.h"
#include "output_target.h"
#include "sound_libraries.h"
#include "standard_output.h"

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

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// ".NAME.part-XXXXXX" beside the output, NAME cut short (at a character's
// first byte) where the whole would pass the longest name a folder holds.
std::string temporary_pattern(const std::string& path) {
  const std::string tail = ".part-XXXXXX";
  std::string name = name_of(path);
  const size_t room = NAME_MAX - 1 - tail.size();
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
    name.resize(cut);
  }
  return folder_of(path) + "/." + name + tail;
}

std::string test_placing() {
  const char* v = std::getenv("MODHOST_TEST_PLACING");
  return v != nullptr ? v : "";
}

std::string system_error(const std::string& path, const char* what, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

// Temporary names still on disk, for the signal handler: fixed storage, no
// allocation while it runs. Two a song (its sound and its --copy8) for
// each of the most songs that go at once (-j); taken and given back under
// a lock, as the songs' threads do it at once.
constexpr int pending_slots = 2 * 1024;
constexpr size_t pending_length = 4096;
char pending[pending_slots][pending_length];
volatile sig_atomic_t pending_used[pending_slots];
std::mutex pending_lock;

int remember_pending(const std::string& path) {
  const std::lock_guard<std::mutex> lock(pending_lock);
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
  const std::lock_guard<std::mutex> lock(pending_lock);
  if (slot >= 0) pending_used[slot] = 0;
}

}  // namespace

void remove_pending_outputs() {
  file_placing::remove_partly_placed();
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

struct sound_writer::impl {
  std::string path;
  std::string temp;
  int slot = -1;
  pcm_format format{};
  uint32_t rate = 0;
  uint32_t channels = 0;
  int fd = -1;          // the temporary file
  SNDFILE* file = nullptr;
  bool direct = false;  // written in place: no temporary name
  bool done = false;
  uint64_t frames = 0;  // handed to libsndfile
  int write_error = 0;  // the first write that failed, as errno
  int delay_ms = 0;
  std::unique_ptr<standard_output_stream> standard_output;  // for stdout_raw16

  ~impl() {
    if (file != nullptr) sndfile().close(file);
    if (fd >= 0) close(fd);
    if (!done && !temp.empty()) unlink(temp.c_str());
    forget_pending(slot);
  }
};

namespace {

using writer = sound_writer::impl;

// libsndfile writes the temporary file through these, so that no failed
// write goes unseen: a FLAC encoder's last writes, for one, fail without
// sf_close saying so.
sf_count_t io_length(void* user) {
  struct stat st {};
  return fstat(static_cast<writer*>(user)->fd, &st) == 0 ? st.st_size : -1;
}
sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
  return lseek(static_cast<writer*>(user)->fd, offset, whence);
}
sf_count_t io_tell(void* user) { return lseek(static_cast<writer*>(user)->fd, 0, SEEK_CUR); }
sf_count_t io_read(void* data, sf_count_t count, void* user) {
  auto* w = static_cast<writer*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = read(w->fd, static_cast<char*>(data) + done, static_cast<size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}
sf_count_t io_write(const void* data, sf_count_t count, void* user) {
  auto* w = static_cast<writer*>(user);
  if (w->delay_ms > 0) usleep(static_cast<useconds_t>(w->delay_ms) * 1000u);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t put = write(w->fd, static_cast<const char*>(data) + done, static_cast<size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (w->write_error == 0) w->write_error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += put;
  }
  return done;
}

int sf_format_of(pcm_format format) {
  switch (format) {
    case pcm_format::wav16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case pcm_format::flac16: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case pcm_format::raw16: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    case pcm_format::wav8: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case pcm_format::raw8: return SF_FORMAT_RAW | SF_FORMAT_PCM_S8;
    case pcm_format::stdout_raw16: break;
  }
  return 0;
}

bool is_raw(pcm_format format) { return format == pcm_format::raw16 || format == pcm_format::raw8; }

std::string failed_write(const writer& w, const std::string& why) { return w.path + ": cannot write: " + why; }

// The finished temporary file, read back: as many frames as were written,
// and for a WAV or FLAC file the last of them reads. Throws file_error.
void verify(const writer& w) {
  struct stat st {};
  if (fstat(w.fd, &st) != 0) throw file_error(failed_write(w, std::strerror(errno)));
  if (is_raw(w.format)) {
    const uint64_t bytes = w.frames * w.channels * (w.format == pcm_format::raw16 ? 2 : 1);
    if (static_cast<uint64_t>(st.st_size) != bytes) {
      throw file_error(failed_write(w, std::to_string(st.st_size) + " of " + std::to_string(bytes) +
                                           " bytes reached the disk"));
    }
    return;
  }
  if (lseek(w.fd, 0, SEEK_SET) != 0) throw file_error(failed_write(w, std::strerror(errno)));
  SF_INFO info{};
  SNDFILE* back = sndfile().open_fd(w.fd, SFM_READ, &info, SF_FALSE);
  if (back == nullptr) throw file_error(failed_write(w, std::string("it does not read back: ") + sndfile().strerror(nullptr)));
  struct closer {
    SNDFILE* f;
    ~closer() { sndfile().close(f); }
  } guard{back};
  bool whole = static_cast<uint64_t>(info.frames) == w.frames && static_cast<uint32_t>(info.channels) == w.channels &&
               static_cast<uint32_t>(info.samplerate) == w.rate;
  if (whole && w.frames > 0) {
    int16_t last[2] = {};
    whole = sndfile().seek(back, info.frames - 1, SEEK_SET) == info.frames - 1 &&
            sndfile().read_short(back, last, info.channels) == info.channels;
  }
  if (!whole) {
    throw file_error(failed_write(w, "it reads back with " + std::to_string(info.frames) + " of " +
                                         std::to_string(w.frames) + " frames"));
  }
}

// Puts the temporary file at its path without replacing anything (see
// place_new). Returns false when the name is taken. Throws file_error.
bool place_without_replacing(const writer& w) {
  using file_placing::detail::way_result;
  const std::string placing = test_placing();
  file_placing::place_result result;
  const std::lock_guard<std::mutex> lock(placing_lock());
  if (placing.empty()) {
    result = file_placing::place_new(w.temp.c_str(), w.path.c_str());
  } else {
    // The fallbacks of a file system that has not the rename that refuses
    // an existing name, for the tests.
    way_result way = placing == "link" ? file_placing::detail::by_link(w.temp.c_str(), w.path.c_str())
                                       : way_result::unsupported;
    if (way == way_result::unsupported) way = file_placing::detail::by_copy(w.temp.c_str(), w.path.c_str());
    result = way == way_result::placed       ? file_placing::place_result::placed
             : way == way_result::name_taken ? file_placing::place_result::name_taken
                                             : file_placing::place_result::failed;
  }
  if (result == file_placing::place_result::failed) throw file_error(failed_write(w, "it could not be put in place"));
  return result == file_placing::place_result::placed;
}

// The folder's entry made durable too; a folder that cannot be synced (some
// file systems refuse) keeps the file it already holds.
void sync_folder(const std::string& path) {
  const int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

sound_writer::sound_writer(const std::string& path, pcm_format format, uint32_t rate,
                           uint32_t channels)
    : impl_(std::make_unique<impl>()) {
  impl_->path = path;
  impl_->format = format;
  impl_->rate = rate;
  impl_->channels = channels;
  impl_->delay_ms = test_write_delay_ms();
  if (format == pcm_format::stdout_raw16) {
    impl_->standard_output = std::make_unique<standard_output_stream>();
    return;
  }

  check_writable(path);
  sndfile();  // loaded before a file is made, so a missing library leaves none
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = sf_format_of(format);
  if (is_direct_target(path)) {
    impl_->direct = true;
    const int fd = open_direct_target(path);
    impl_->file = sndfile().open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (impl_->file == nullptr) {
      close(fd);
      throw file_error(path + ": cannot write: " + sndfile().strerror(nullptr));
    }
    return;
  }
  const std::string pattern = temporary_pattern(path);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  impl_->temp.reserve(name.size());
  {
    // Made and recorded with no signal handled in between (temporary_gate.h).
    const file_placing::temporary_gate gate;
    if (!gate.open()) throw file_error(system_error(path, "cannot create", EINTR));
    impl_->fd = mkostemp(name.data(), O_CLOEXEC);
    if (impl_->fd < 0) throw file_error(system_error(path, "cannot create", errno));
    impl_->temp = name.data();
    impl_->slot = remember_pending(impl_->temp);
  }
  // Same permissions as a file created the ordinary way.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(impl_->fd, static_cast<mode_t>(0666 & ~mask));

  SF_VIRTUAL_IO io{io_length, io_seek, io_read, io_write, io_tell};
  impl_->file = sndfile().open_virtual(&io, SFM_WRITE, &info, impl_.get());
  if (impl_->file == nullptr) throw file_error(path + ": cannot write: " + sndfile().strerror(nullptr));
}

sound_writer::~sound_writer() = default;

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
    impl_->standard_output->write(data, size);
    return;
  }
  const auto want = static_cast<sf_count_t>(frames);
  if (sndfile().writef_short(impl_->file, values, want) != want || impl_->write_error != 0) {
    throw file_error(failed_write(*impl_, impl_->write_error != 0 ? std::strerror(impl_->write_error)
                                                                   : sndfile().strerror(impl_->file)));
  }
  impl_->frames += frames;
}

void sound_writer::write8(const int8_t* values, uint32_t count) {
  std::vector<uint8_t> bytes(values, values + count);
  if (impl_->format == pcm_format::wav8) {
    // 8-bit WAV holds unsigned bytes.
    for (auto& b : bytes) b = static_cast<uint8_t>(b ^ 0x80u);
  }
  const auto want = static_cast<sf_count_t>(count);
  if (sndfile().write_raw(impl_->file, bytes.data(), want) != want || impl_->write_error != 0) {
    throw file_error(failed_write(*impl_, impl_->write_error != 0 ? std::strerror(impl_->write_error)
                                                                   : sndfile().strerror(impl_->file)));
  }
  impl_->frames += count;
}

bool sound_writer::commit(bool replace) {
  impl& w = *impl_;
  if (w.format == pcm_format::stdout_raw16) {
    w.standard_output->finish();
    if (std::fflush(stdout) != 0) {
      throw standard_output_failed(errno);
    }
    w.done = true;
    return true;
  }
  const int closed = sndfile().close(w.file);
  w.file = nullptr;
  if (w.write_error != 0) throw file_error(failed_write(w, std::strerror(w.write_error)));
  if (closed != 0) throw file_error(failed_write(w, sndfile().error_number(closed)));
  if (w.direct) {
    w.done = true;
    return true;
  }
  if (fsync(w.fd) != 0) throw file_error(failed_write(w, std::strerror(errno)));
  verify(w);
  if (replace) {
    if (std::rename(w.temp.c_str(), w.path.c_str()) != 0) throw file_error(failed_write(w, std::strerror(errno)));
    sync_folder(w.path);
  } else if (!place_without_replacing(w)) {
    return false;  // the temporary goes with the writer
  }
  w.done = true;
  forget_pending(w.slot);
  w.slot = -1;
  return true;
}

bool write_bytes(const std::string& path, const uint8_t* bytes, uint32_t count, uint32_t rate, bool replace) {
  sound_writer out(path, byte_format_for(path), rate, 1);
  out.write8(reinterpret_cast<const int8_t*>(bytes), count);
  return out.commit(replace);
}

int64_t mono_reader::io_length(void* user) {
  struct stat st {};
  return fstat(static_cast<source*>(user)->fd, &st) == 0 ? st.st_size : -1;
}
int64_t mono_reader::io_seek(int64_t offset, int whence, void* user) {
  return lseek(static_cast<source*>(user)->fd, offset, whence);
}
int64_t mono_reader::io_tell(void* user) { return lseek(static_cast<source*>(user)->fd, 0, SEEK_CUR); }
int64_t mono_reader::io_write(const void*, int64_t, void*) { return 0; }
int64_t mono_reader::io_read(void* data, int64_t count, void* user) {
  auto* in = static_cast<source*>(user);
  if (in->error != 0) return 0;
  const off_t at = lseek(in->fd, 0, SEEK_CUR);
  if (in->fail_at >= 0 && at >= 0 && in->fail_at < at + count && in->fail_at >= at) {
    count = in->fail_at - at;  // what comes before the failing byte, then the failure
    in->error = EIO;
  }
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(in->fd, static_cast<char*>(data) + done, static_cast<size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && in->error == 0) in->error = errno;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

void mono_reader::check_reads() const {
  if (source_.error != 0) throw file_error(path_ + ": cannot read: " + std::strerror(source_.error));
}

mono_reader::mono_reader(const std::string& path) : path_(path) {
  sndfile();  // loaded before the file is opened
  source_.fd = open_input_file(path);
  const char* fail_at = std::getenv("MODHOST_TEST_READ_ERROR_AT");
  if (fail_at != nullptr && *fail_at != '\0') source_.fail_at = std::atoll(fail_at);
  SF_VIRTUAL_IO io{io_length, io_seek, io_read, io_write, io_tell};
  SF_INFO info{};
  SNDFILE* file = sndfile().open_virtual(&io, SFM_READ, &info, &source_);
  struct guard {
    mono_reader& r;
    SNDFILE*& f;
    bool keep = false;
    ~guard() {
      if (keep) return;
      if (f != nullptr) sndfile().close(f);
      close(r.source_.fd);
    }
  } closing{*this, file};
  check_reads();
  if (file == nullptr) throw file_error(path + ": " + sndfile().strerror(nullptr));
  if (info.channels != 1) {
    throw file_error(path + ": has " + std::to_string(info.channels) + " channels; capture wants a mono recording");
  }
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    throw file_error(path + ": is not 16-bit PCM; capture wants 16-bit values");
  }
  closing.keep = true;
  file_ = file;
  rate_ = static_cast<uint32_t>(info.samplerate);
}

mono_reader::~mono_reader() {
  sndfile().close(static_cast<SNDFILE*>(file_));
  close(source_.fd);
}

uint32_t mono_reader::read(int16_t* values, uint32_t count) {
  auto* file = static_cast<SNDFILE*>(file_);
  const sf_count_t got = sndfile().read_short(file, values, count);
  check_reads();
  if (sndfile().error(file) != SF_ERR_NO_ERROR) throw file_error(path_ + ": " + sndfile().strerror(file));
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

}  // namespace modhost
