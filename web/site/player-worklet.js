// The audio worklet that plays a song as the handheld does: the engine
// itself, one engine call per render quantum, in an instance of its own.
// processorOptions: the compiled module, the song's bytes, the options it is
// opened with (rate must be the context's), the channels muted, and the plan
// ({ main, tail } frames, as a walk elsewhere found it) or findPlan: true to
// find it here before the first sound (an offline render); wait: true keeps
// it silent until a state is loaded (a start somewhere in the song);
// preview: { index, note } plays that sample alone instead.
// Messages in: { muted }, { volume }, { plan }, { state, id }: a seek, a
// state made by Song.stateAt in another instance, loaded with one copy.
// Messages out: { error }, { status } a few times a second, { loaded: id }
// when a state is in place, { ended } at the plan's end.

import { Engine, QUANTUM } from './engine.js';

const STATUS_EVERY = 8; // quanta between two status messages (23 ms at 44100 Hz)

class SongPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, bytes, songOptions, muted = 0, plan, findPlan = false, wait = false, preview } = options.processorOptions;
    const opened = new Engine(module).open(new Uint8Array(bytes), songOptions);
    this.song = opened.song;
    this.quanta = 0;
    this.ended = false;
    this.waiting = wait;
    if (!this.song) {
      this.port.postMessage({ error: opened.error });
      return;
    }
    if (muted) this.song.setMuted(muted);
    if (preview) this.song.preview(preview.index, preview.note);
    else if (plan) this.song.setPlan(plan.main, plan.tail);
    else if (findPlan) this.song.findPlan();
    this.port.onmessage = (e) => this.command(e.data);
  }

  command(m) {
    if (!this.song) return;
    if ('muted' in m) this.song.setMuted(m.muted);
    if ('volume' in m) this.song.setVolume(m.volume);
    if ('plan' in m) this.song.setPlan(m.plan.main, m.plan.tail);
    if ('state' in m) {
      const ok = this.song.loadState(new Uint8Array(m.state));
      if (ok) {
        this.ended = false;
        this.waiting = false;
      }
      this.port.postMessage({ loaded: m.id, ok });
      this.status();
    }
  }

  status() {
    const s = this.song;
    const meters = [];
    for (let c = 0; c < s.channels; c++) meters.push(this.ended ? 0 : s.meter(c));
    this.port.postMessage({ status: { order: s.order, row: s.row, done: s.doneFrames, total: s.totalFrames, meters } });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.song || this.ended || this.waiting) return true;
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
