// The song as a tracker plays it: libopenmpt (npm's chiptune3 build,
// libopenmpt.worklet.js, loaded the first time the page asks for the
// tracker's reading) renders ahead in a Worker, so that its seeks never hold
// up the audio thread; the tracker worklet plays the blocks it sends.
// Dither is off (it is on and random by default): the values are libopenmpt's
// own 16-bit ones, as any other program rendering with it gets them.
//
// In: { open: bytes, rate } -> { opened: { duration } } or { opened: { error } }
//     { port } the worklet's end of a channel
//     { start: { order, row } | { seconds }, generation }: play from there
// To the worklet: { block: Int16Array, generation, order, row, seconds, last }
// From the worklet: { consumed: generation }: one block played.

import libopenmptReady from './libopenmpt.worklet.js';

const BLOCK = 2048; // frames of one block (46 ms at 44100 Hz)
const AHEAD = 8; // blocks sent and not yet played (370 ms at 44100 Hz)

const lib = await libopenmptReady();
let mod = 0;
let rate = 44100;
let buffer = 0;
let port = null;
let generation = 0;
let ahead = 0;
let ended = true;

function cString(text) {
  const at = lib._malloc(text.length + 1);
  for (let i = 0; i < text.length; i++) lib.HEAPU8[at + i] = text.charCodeAt(i);
  lib.HEAPU8[at + text.length] = 0;
  return at;
}

function open(bytes) {
  if (mod) lib._openmpt_module_destroy(mod);
  const at = lib._malloc(bytes.length);
  lib.HEAPU8.set(bytes, at);
  mod = lib._openmpt_module_create_from_memory2(at, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  lib._free(at);
  if (!mod) return { error: 'libopenmpt cannot read it' };
  const dither = cString('dither');
  lib._openmpt_module_ctl_set_integer(mod, dither, 0n);
  lib._free(dither);
  if (!buffer) buffer = lib._malloc(4 * BLOCK);
  return { duration: lib._openmpt_module_get_duration_seconds(mod) };
}

// Sends blocks until AHEAD are on their way or the song has ended.
function fill() {
  while (mod && port && !ended && ahead < AHEAD) {
    const order = lib._openmpt_module_get_current_order(mod);
    const row = lib._openmpt_module_get_current_row(mod);
    const seconds = lib._openmpt_module_get_position_seconds(mod);
    const frames = lib._openmpt_module_read_interleaved_stereo(mod, rate, BLOCK, buffer);
    const block = new Int16Array(lib.HEAP16.buffer, buffer, 2 * frames).slice();
    ended = frames < BLOCK;
    port.postMessage({ block, generation, order, row, seconds, last: ended }, [block.buffer]);
    ahead++;
  }
}

self.onmessage = (e) => {
  const m = e.data;
  if (m.open) {
    rate = m.rate;
    ended = true;
    self.postMessage({ opened: open(new Uint8Array(m.open)) });
  } else if (m.port) {
    port = m.port;
    port.onmessage = (p) => {
      if (p.data.consumed === generation && ahead > 0) ahead--;
      fill();
    };
  } else if (m.start && mod) {
    generation = m.generation;
    if ('seconds' in m.start) lib._openmpt_module_set_position_seconds(mod, m.start.seconds);
    else lib._openmpt_module_set_position_order_row(mod, m.start.order, m.start.row);
    ahead = 0;
    ended = false;
    fill();
  }
};
self.postMessage({ ready: true });
