// The song as a tracker plays it: libopenmpt (npm's chiptune3 build,
// libopenmpt.worklet.js, loaded the first time the page asks for the
// tracker's reading) renders ahead in a Worker, so that its seeks never hold
// up the audio thread; the tracker worklet plays the blocks it sends.
// The values are libopenmpt's own 16-bit ones with the page's volume as its
// gain and the muted channels muted, as any other program rendering with it
// gets them (tracker-song.js).
//
// In: { open: bytes, rate, volume, muted } -> { opened: { duration, mutes } }
//       or { opened: { error } }; mutes: false when channels cannot be muted
//     { port } the worklet's end of a channel
//     { start: { order, row } | { seconds }, generation }: play from there
//     { volume } and { muted }: from the next block rendered
// To the worklet: { block: Int16Array, generation, order, row, seconds,
//   levels (each channel's, 0 to 1, after the block), last }
// From the worklet: { consumed: generation }: one block played.

import { loadLibopenmpt, TrackerSong } from './tracker-song.js';

const BLOCK = 1024; // frames of one block (23 ms at 44100 Hz); libopenmpt's values depend on it
const AHEAD = 8; // blocks sent and not yet played (186 ms at 44100 Hz)

const library = await loadLibopenmpt();
let song = null;
let rate = 44100;
let port = null;
let generation = 0;
let ahead = 0;
let ended = true;

function open(bytes, volume, muted) {
  song?.destroy();
  song = TrackerSong.open(library, bytes);
  if (!song) return { error: 'libopenmpt cannot read it' };
  song.setVolume(volume);
  return { duration: song.duration, mutes: song.setMuted(muted) };
}

// Sends blocks until AHEAD are on their way or the song has ended.
function fill() {
  while (song && port && !ended && ahead < AHEAD) {
    const { order, row, seconds } = song;
    const block = song.read(rate, BLOCK);
    ended = block.length < 2 * BLOCK;
    port.postMessage({ block, generation, order, row, seconds, levels: song.levels(), last: ended }, [block.buffer]);
    ahead++;
  }
}

self.onmessage = (e) => {
  const m = e.data;
  if (m.open) {
    rate = m.rate;
    ended = true;
    self.postMessage({ opened: open(new Uint8Array(m.open), m.volume ?? 256, m.muted ?? 0) });
  } else if (m.port) {
    port = m.port;
    port.onmessage = (p) => {
      if (p.data.consumed === generation && ahead > 0) ahead--;
      fill();
    };
  } else if (m.start && song) {
    generation = m.generation;
    song.seek(m.start);
    ahead = 0;
    ended = false;
    fill();
  }
  if ('volume' in m && !m.open) song?.setVolume(m.volume);
  if ('muted' in m && !m.open) song?.setMuted(m.muted);
};
self.postMessage({ ready: true });
