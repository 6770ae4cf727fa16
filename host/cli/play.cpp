// modhost play: the same frames as render, through the sound card with SDL2.
//
// This thread renders, calling the engine exactly as render does, into a
// queue; SDL's audio thread takes from it. The audio thread waits for frames
// rather than play a gap, so what reaches the device is the render itself,
// followed by silence once the song is over.

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "commands.h"
#include "render_plan.h"
#include "song_session.h"

namespace modhost {
namespace {

struct frame_queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<int16_t> values;
  bool finished = false;
  size_t limit = 0;  // values held at most before the renderer waits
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
    q->changed.notify_all();
  }
  std::fill(out + filled, out + want, int16_t{0});
}

}  // namespace

int run_play(const options& o) {
  song_session s = open_song(o.input(), layout_for(o), 0, o.force);
  check_order(s, o);

  engine_host& host = *s.host;
  render_plan plan = song_plan(host, o);

  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    throw file_error(std::string("sound card: ") + SDL_GetError());
  }
  frame_queue queue;
  queue.limit = static_cast<size_t>(o.rate) / 2 * 2;  // half a second of stereo

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(o.rate);
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  want.callback = pull;
  want.userdata = &queue;
  SDL_AudioSpec have{};
  // No change allowed: SDL converts to the device's format itself.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    std::string why = SDL_GetError();
    SDL_Quit();
    throw file_error("sound card: " + why);
  }
  SDL_PauseAudioDevice(device, 0);

  progress_bar bar(!o.quiet && progress_bar::stderr_is_terminal(), plan.total_frames(), o.rate);
  run_plan(host, plan,
           [&](const int16_t* f, uint32_t n) {
             std::unique_lock<std::mutex> guard(queue.lock);
             queue.changed.wait(guard, [&] { return queue.values.size() < queue.limit; });
             queue.values.insert(queue.values.end(), f, f + 2 * static_cast<size_t>(n));
             queue.changed.notify_all();
           },
           &bar);
  {
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.finished = true;
    queue.changed.notify_all();
    queue.changed.wait(guard, [&] { return queue.values.empty(); });
  }
  // Let the device play out the last buffer it took.
  SDL_Delay(static_cast<Uint32>(2000u * have.samples / static_cast<Uint32>(have.freq > 0 ? have.freq : 44100)) + 20u);
  SDL_CloseAudioDevice(device);
  SDL_Quit();
  return 0;
}

}  // namespace modhost
