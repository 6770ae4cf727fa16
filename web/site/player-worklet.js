// The audio worklet that plays a song: the engine itself, one engine call per
// render quantum, in an instance of its own. processorOptions: the compiled
// module, the song's bytes and the options it is opened with (rate must be
// the context's). Messages in: { muted }, { volume }, { move: -1 | 1 }.
// Messages out: { error }, { status } a few times a second, { ended } once.

import { Engine, QUANTUM } from './engine.js';

const STATUS_EVERY = 8; // quanta between two status messages (23 ms at 44100 Hz)

class SongPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, bytes, songOptions, muted = 0 } = options.processorOptions;
    const opened = new Engine(module).open(new Uint8Array(bytes), songOptions);
    this.song = opened.song;
    this.quanta = 0;
    this.ended = false;
    if (!this.song) {
      this.port.postMessage({ error: opened.error });
      return;
    }
    if (muted) this.song.setMuted(muted);
    this.port.onmessage = (e) => this.command(e.data);
  }

  command(m) {
    if (!this.song) return;
    if ('muted' in m) this.song.setMuted(m.muted);
    if ('volume' in m) this.song.setVolume(m.volume);
    if ('move' in m) {
      this.song.move(m.move);
      this.ended = false;
      this.status();
    }
  }

  status() {
    const s = this.song;
    const meters = [];
    for (let c = 0; c < s.channels; c++) meters.push(s.meter(c));
    this.port.postMessage({
      status: { order: s.order, row: s.row, played: s.playedFrames, done: s.doneFrames, total: s.totalFrames, meters },
    });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.song || this.ended) return true;
    const values = this.song.render(QUANTUM);
    const left = out[0];
    const right = out[1] || out[0];
    const frames = values.length / 2;
    for (let i = 0; i < frames; i++) {
      left[i] = values[2 * i] / 32768;
      right[i] = values[2 * i + 1] / 32768;
    }
    if (++this.quanta % STATUS_EVERY === 0) this.status();
    if (frames < QUANTUM) {
      this.ended = true;
      this.status();
      this.port.postMessage({ ended: true });
    }
    return true;
  }
}

registerProcessor('song-player', SongPlayer);
