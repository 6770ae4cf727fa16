// modhost play: the same frames as render, through the sound card with SDL2.
//
// This thread renders, calling the engine exactly as render does, into a
// queue; SDL's audio thread takes from it. The audio thread waits for frames
// rather than play a gap, so what reaches the device is the render itself,
// followed by silence once the song is over.
//
// At a terminal the player answers keys between engine calls, as a handheld
// host changes the block between calls: it pauses the device, moves
// order_pos and row_offset, changes master_volume and the channels' pan
// gains; and it redraws a status line on standard error.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "option_kinds.h"
#include "subcommand.h"
#include "format/module_file.h"
#include "play_status.h"
#include "records.h"
#include "plan_options.h"
#include "sound_libraries.h"
#include "open_song.h"
#include "terminal_keys.h"

namespace modhost {
namespace {

constexpr uint32_t volume_step = 16;

struct frame_queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<int16_t> values;
  bool finished = false;
  size_t limit = 0;     // values held at most before the renderer waits
  uint64_t played = 0;  // frames the device has taken
};

void SDLCALL pull(void* user, Uint8* stream, int len) {
  auto* q = static_cast<frame_queue*>(user);
  auto* out = reinterpret_cast<int16_t*>(stream);
  size_t want = static_cast<size_t>(len) / 2;
  std::unique_lock<std::mutex> guard(q->lock);
  size_t filled = 0;
  while (filled < want) {
    q->changed.wait(guard, [&] { return !q->values.empty() || q->finished; });
    if (q->values.empty()) break;  // finished: the rest is silence
    size_t n = std::min(want - filled, q->values.size());
    std::copy(q->values.begin(), q->values.begin() + static_cast<std::ptrdiff_t>(n), out + filled);
    q->values.erase(q->values.begin(), q->values.begin() + static_cast<std::ptrdiff_t>(n));
    filled += n;
    q->played += n / 2;
    q->changed.notify_all();
  }
  std::fill(out + filled, out + want, int16_t{0});
}

// While the sound library looks for a device it may print its own
// complaints on standard error; the user gets one line from modhost instead.
class quiet_stderr {
 public:
  quiet_stderr() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~quiet_stderr() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  quiet_stderr(const quiet_stderr&) = delete;
  quiet_stderr& operator=(const quiet_stderr&) = delete;

 private:
  int saved_;
};

class sound_device {
 public:
  sound_device(uint32_t rate, frame_queue& queue) : queue_(queue) {
    quiet_stderr quiet;
    if (sdl().Init(SDL_INIT_AUDIO) != 0) throw file_error(std::string("sound card: ") + sdl().GetError());
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = pull;
    want.userdata = &queue;
    // No change allowed: SDL converts to the device's format itself.
    id_ = sdl().OpenAudioDevice(nullptr, 0, &want, &have_, 0);
    if (id_ == 0) {
      std::string why = sdl().GetError();
      sdl().Quit();
      throw file_error("sound card: " + why);
    }
  }
  ~sound_device() {
    {
      // The audio thread may be waiting for frames that will not come now.
      std::lock_guard<std::mutex> guard(queue_.lock);
      queue_.finished = true;
      queue_.values.clear();
      queue_.changed.notify_all();
    }
    sdl().CloseAudioDevice(id_);
    sdl().Quit();
  }
  sound_device(const sound_device&) = delete;
  sound_device& operator=(const sound_device&) = delete;

  void pause(bool paused) { sdl().PauseAudioDevice(id_, paused ? 1 : 0); }
  // How long the device takes to play the last buffer it took.
  uint32_t buffer_ms() const {
    return static_cast<uint32_t>(2000u * have_.samples / static_cast<uint32_t>(have_.freq > 0 ? have_.freq : 44100)) + 20u;
  }

 private:
  frame_queue& queue_;
  SDL_AudioDeviceID id_ = 0;
  SDL_AudioSpec have_{};
};

// Thrown out of the frame sink to leave run_plan: the player quits, or the
// rest of the plan changes after a move to another order position.
struct stop_playing {};
struct plan_changed {};

// The keys and the status line, between engine calls.
class console {
 public:
  // muted: the plan's channels whose pan gains the host keeps at 0; the
  // number keys change it.
  console(engine_host& host, const song_session& s, const options& o, frame_queue& queue,
          sound_device& device, uint32_t& muted)
      : host_(host), song_(s), options_(o), queue_(queue), device_(device), muted_(muted),
        draw_(!o.quiet && isatty(STDERR_FILENO) == 1), levels_(s.layout.num_channels) {
    for (uint32_t c = 0; c < levels_.size(); ++c) levels_[c].muted = (muted_ >> c & 1u) != 0;
  }
  ~console() {
    if (drawn_) write_text("\r\033[K");
  }
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  bool keys() const { return keys_.active(); }

  // After each engine call: the levels it left in the channel records.
  void after_call() {
    for (uint32_t c = 0; c < levels_.size(); ++c) {
      channel_state ch = load_channel(host_.memory(), song_.layout.channels + static_cast<uint32_t>(sizeof(channel_state)) * c);
      levels_[c].level = std::max(levels_[c].level, channel_level_of(ch.last_out, ch.volume));
    }
  }

  // Reads the keys that came (waiting up to wait_ms for one) and redraws.
  // Returns true when the song position was moved.
  bool serve(int wait_ms, bool song_part) {
    bool moved = false;
    for (auto k = keys_.next_key(wait_ms); k; k = keys_.next_key(0)) {
      moved = apply(*k, song_part) || moved;
      dirty_ = true;
    }
    redraw();
    return moved;
  }

  bool paused() const { return paused_; }
  void set_total(uint64_t frames) { total_ = frames; }

 private:
  bool apply(const key_press& k, bool song_part) {
    player_state& st = host_.state();
    switch (k.what) {
      case key::quit: throw stop_playing{};
      case key::pause:
        paused_ = !paused_;
        device_.pause(paused_);
        return false;
      case key::louder:
        host_.set_master_volume(std::min<uint32_t>(st.master_volume + volume_step, master_volume_max));
        return false;
      case key::softer:
        host_.set_master_volume(st.master_volume > volume_step ? st.master_volume - volume_step : 0);
        return false;
      case key::channel: toggle_mute(static_cast<uint32_t>(k.channel)); return false;
      case key::previous:
      case key::next: {
        if (!song_part || song_.song.song_length == 0) return false;
        uint32_t at = host_.clock().order_pos;
        uint32_t last = song_.song.song_length - 1;
        uint32_t to = k.what == key::next ? std::min(at + 1, last) : (at > 0 ? std::min(at - 1, last) : 0);
        // The row playing now plays out; the next row read is the first
        // of the new order position.
        host_.set_order_position(to);
        return true;
      }
    }
    return false;
  }

  void toggle_mute(uint32_t c) {
    if (c >= levels_.size()) return;
    muted_ ^= 1u << c;
    levels_[c].muted = (muted_ >> c & 1u) != 0;
    host_.set_muted_channels(muted_);
  }

  void redraw() {
    if (!draw_) return;
    auto now = std::chrono::steady_clock::now();
    if (!dirty_ && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    play_status s;
    s.paused = paused_;
    song_clock c = host_.clock();
    s.order_pos = c.order_pos;
    s.song_length = song_.song.song_length;
    s.pattern = c.order_pos < module_file::order_table_size ? song_.song.header[module_file::order_table_offset + c.order_pos] : 0;
    s.row = host_.row();
    {
      std::lock_guard<std::mutex> guard(queue_.lock);
      s.elapsed_frames = queue_.played;
    }
    s.total_frames = total_;
    s.rate = options_.rate;
    s.master_volume = host_.state().master_volume;
    s.channels = levels_;
    std::string line = status_line(s);
    // A narrower terminal would wrap the line, and "\r" would then redraw
    // only its last piece.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col) {
      line.resize(size.ws_col - 1u);
    }
    last_draw_ = now;
    dirty_ = false;
    if (!paused_) {
      // Bars fall back between draws unless a call lifts them again.
      for (auto& l : levels_) l.level = l.level > 8 ? l.level - 8 : 0;
    }
    if (drawn_ && line == shown_) return;
    shown_ = line;
    drawn_ = true;
    write_text("\r" + line + "\033[K");
  }

  static void write_text(const std::string& text) {
    // One write per redraw: the terminal never shows half a line.
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
  }

  engine_host& host_;
  const song_session& song_;
  const options& options_;
  frame_queue& queue_;
  sound_device& device_;
  uint32_t& muted_;
  raw_terminal keys_;
  bool draw_;
  bool drawn_ = false;
  bool dirty_ = true;
  bool paused_ = false;
  uint64_t total_ = 0;
  std::string shown_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::vector<channel_level> levels_;
};

}  // namespace

int run_play(const options& o) {
  song_session s = open_song(o.input(), layout_for(o), 0, o.force);
  check_order(s, o);

  engine_host& host = *s.host;
  render_plan plan = song_plan(host, o);

  frame_queue queue;
  // A tenth of a second of stereo: keys are heard soon after they are pressed.
  queue.limit = std::max<size_t>(static_cast<size_t>(o.rate) / 10 * 2, 2048);
  sound_device device(o.rate, queue);
  device.pause(false);

  console screen(host, s, o, queue, device, plan.muted);
  // At a terminal the status line takes the progress bar's place.
  const bool interactive = screen.keys() || isatty(STDERR_FILENO) == 1;

  uint64_t rendered = 0;   // frames handed to the device so far
  uint64_t main_done = 0;  // of them, frames of the current plan's song part
  // The length shown is the song's, as it plays from where it started; a
  // move to another order position leaves it alone.
  screen.set_total(plan.total_frames());
  const frame_sink sink = [&](const int16_t* f, uint32_t n) {
    bool song_part = main_done < plan.main_frames;
    if (song_part) main_done += n;
    rendered += n;
    screen.after_call();
    bool moved = false;
    {
      std::unique_lock<std::mutex> guard(queue.lock);
      while (!queue.changed.wait_for(guard, std::chrono::milliseconds(20),
                                     [&] { return queue.values.size() < queue.limit; })) {
        guard.unlock();
        moved = screen.serve(0, song_part) || moved;
        guard.lock();
      }
      queue.values.insert(queue.values.end(), f, f + 2 * static_cast<size_t>(n));
      queue.changed.notify_all();
    }
    if (!interactive) return;
    moved = screen.serve(0, song_part) || moved;
    while (screen.paused()) moved = screen.serve(50, song_part) || moved;
    if (moved) throw plan_changed{};
  };

  bool quit = false;
  try {
    for (;;) {
      try {
        run_plan(host, plan, sink, nullptr);
        break;
      } catch (const plan_changed&) {
        // Play on from the new position as `play --order` would: to where
        // the song ends, or for what is left of --seconds.
        if (o.seconds) {
          plan.main_frames -= std::min(plan.main_frames, main_done);
        } else {
          const uint32_t muted = plan.muted;
          plan = song_plan(host, o);
          plan.muted = muted;
        }
        main_done = 0;
      }
    }
  } catch (const stop_playing&) {
    quit = true;
  }

  if (!quit) {
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.finished = true;
    queue.changed.notify_all();
    try {
      while (!queue.changed.wait_for(guard, std::chrono::milliseconds(20), [&] { return queue.values.empty(); })) {
        guard.unlock();
        if (interactive) screen.serve(0, false);
        guard.lock();
      }
    } catch (const stop_playing&) {
      quit = true;
    }
  }
  if (!quit) {
    // Let the device play out the last buffer it took.
    sdl().Delay(device.buffer_ms());
  }
  return 0;
}

namespace {

void define_play(CLI::App& app, options& o) {
  song_options(app, o);
  force_option(app, o, unknown_signature);
  quiet_option(app, o, "no progress bar");
}

}  // namespace

extern const subcommand play_subcommand{
    "play", "SONG", "a song file", false, "play through the sound card", "SONG [options]",
    "Plays a module file or a song database through the engine and the sound card, as\n"
    "the handheld plays it. Without --seconds the song plays to the row where it first\n"
    "comes back to an order position it has already played (--loops N: the N-th\n"
    "time), or to the end of the tick in which a row sets speed 0, at most 30\n"
    "minutes.\n"
    "At a terminal: space pauses and resumes, q quits, left and right arrows go to the\n"
    "previous and next order position, + and - change the volume, 1 to 8 mute and\n"
    "unmute a channel; a status line shows where the song is.\n",
    define_play, nullptr, run_play};

}  // namespace modhost
