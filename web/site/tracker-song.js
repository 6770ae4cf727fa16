// One song opened in libopenmpt (npm's chiptune3 build), as the tracker's
// reading plays it: dither off (it is on and random by default), the
// page's volume as libopenmpt's render gain, muted channels through its
// interactive interface, and each channel's level after every read.
//
// The interactive interface is a record of function pointers, which in
// WebAssembly are indices into the instance's function table; the build
// keeps its table to itself, so loadLibopenmpt takes it from the instance
// as it is made.

import libopenmptReady from './libopenmpt.worklet.js';

const RENDER_MASTERGAIN_MILLIBEL = 1;
const INTERACTIVE_SIZE = 16 * 4; // openmpt_module_ext_interface_interactive: 16 pointers
const SET_CHANNEL_MUTE_STATUS = 10; // its 11th pointer
const SILENT_MILLIBEL = -100000; // a gain of 10^-50: every value rounds to 0
const UNITY = 256; // the engine's master volume for a gain of 1

// { lib, table }: the library and its function table.
export async function loadLibopenmpt() {
  const Instance = WebAssembly.Instance;
  let table = null;
  WebAssembly.Instance = function (module, imports) {
    const instance = new Instance(module, imports);
    table = Object.values(instance.exports).find((v) => v instanceof WebAssembly.Table) ?? null;
    return instance;
  };
  try {
    const lib = await libopenmptReady();
    return { lib, table };
  } finally {
    WebAssembly.Instance = Instance;
  }
}

// The engine's master volume (in 1/256) as libopenmpt's gain in millibel.
export function millibelOf(volume) {
  return volume > 0 ? Math.round(2000 * Math.log10(volume / UNITY)) : SILENT_MILLIBEL;
}

function cString(lib, text) {
  const at = lib._malloc(text.length + 1);
  for (let i = 0; i < text.length; i++) lib.HEAPU8[at + i] = text.charCodeAt(i);
  lib.HEAPU8[at + text.length] = 0;
  return at;
}

export class TrackerSong {
  // The song of bytes, or null when libopenmpt cannot read them.
  static open({ lib, table }, bytes) {
    const at = lib._malloc(bytes.length);
    lib.HEAPU8.set(bytes, at);
    const ext = lib._openmpt_module_ext_create_from_memory(at, bytes.length, 0, 0, 0, 0, 0, 0, 0);
    lib._free(at);
    return ext ? new TrackerSong(lib, table, ext) : null;
  }

  constructor(lib, table, ext) {
    this.lib = lib;
    this.ext = ext;
    this.mod = lib._openmpt_module_ext_get_module(ext);
    this.channels = lib._openmpt_module_get_num_channels(this.mod);
    const dither = cString(lib, 'dither');
    lib._openmpt_module_ctl_set_integer(this.mod, dither, 0n);
    lib._free(dither);
    this.setMute = null;
    const iface = lib._malloc(INTERACTIVE_SIZE);
    const id = cString(lib, 'interactive');
    if (table && lib._openmpt_module_ext_get_interface(ext, id, iface, INTERACTIVE_SIZE)) {
      const fn = table.get(lib.HEAPU32[(iface >> 2) + SET_CHANNEL_MUTE_STATUS]);
      this.setMute = (channel, mute) => fn(ext, channel, mute ? 1 : 0);
    }
    lib._free(id);
    lib._free(iface);
    this.buffer = 0;
    this.frames = 0;
  }

  get duration() { return this.lib._openmpt_module_get_duration_seconds(this.mod); }
  get order() { return this.lib._openmpt_module_get_current_order(this.mod); }
  get row() { return this.lib._openmpt_module_get_current_row(this.mod); }
  get seconds() { return this.lib._openmpt_module_get_position_seconds(this.mod); }

  setVolume(volume) {
    this.lib._openmpt_module_set_render_param(this.mod, RENDER_MASTERGAIN_MILLIBEL, millibelOf(volume));
  }

  // muted: bit c set for channel c. False when the library cannot mute.
  setMuted(muted) {
    if (!this.setMute) return muted === 0;
    for (let c = 0; c < this.channels; c++) this.setMute(c, (muted >>> c) & 1);
    return true;
  }

  seek(start) {
    if ('seconds' in start) this.lib._openmpt_module_set_position_seconds(this.mod, start.seconds);
    else this.lib._openmpt_module_set_position_order_row(this.mod, start.order, start.row);
  }

  // Up to frames frames of 16-bit interleaved stereo at rate, a copy; fewer
  // at the song's end.
  read(rate, frames) {
    const lib = this.lib;
    if (frames > this.frames) {
      if (this.buffer) lib._free(this.buffer);
      this.buffer = lib._malloc(4 * frames);
      this.frames = frames;
    }
    const n = lib._openmpt_module_read_interleaved_stereo(this.mod, rate, frames, this.buffer);
    return new Int16Array(lib.HEAP16.buffer, this.buffer, 2 * n).slice();
  }

  // Each channel's level now, 0 to 1 (the louder of left and right).
  levels() {
    const lib = this.lib;
    const out = [];
    for (let c = 0; c < this.channels; c++) {
      out.push(Math.max(lib._openmpt_module_get_current_channel_vu_left(this.mod, c),
        lib._openmpt_module_get_current_channel_vu_right(this.mod, c)));
    }
    return out;
  }

  destroy() {
    if (this.buffer) this.lib._free(this.buffer);
    this.lib._openmpt_module_ext_destroy(this.ext);
  }
}
