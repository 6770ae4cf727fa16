// Playback of one song in two readings: as the handheld plays it (the
// engine in the song-player worklet) and as a tracker plays it (libopenmpt
// in the tracker worker, heard through the tracker-player worklet). Each
// reading has its own gain; a switch crossfades between them once the
// reading switched to stands at the same order position and row.
//
// Seeking never renders on the audio thread: a song worker walks the whole
// plan once, keeping seek points, and answers a seek with the engine's state
// at that frame, which the worklet loads with one copy; until it is there
// the song sounds on where it was. The tracker's reading seeks in its own
// worker.

import { Jobs } from './jobs.js';
import { Timeline } from './timeline.js';

const FADE = 0.03; // seconds of a crossfade between the readings
const POINT_SECONDS = 4; // seconds of the plan between two seek points
const POINT_SECONDS_ECHO = 10; // ... with an echo, whose ring each point keeps

// The walk of song's plan in the song worker seeker, keeping seek points.
function walkIn(seeker, song, rate) {
  const every = (song.songOptions.echoTicks ? POINT_SECONDS_ECHO : POINT_SECONDS) * rate;
  return seeker.run('walk', { bytes: song.bytes, songOptions: song.songOptions, muted: song.muted, every });
}

// Whether a walk of a serves b: the same bytes and options but the volume
// (which the worklet is told, as after a seek), and the same channels muted
// when they feed an echo (whose ring the points keep).
function sameSong(a, b) {
  const options = ({ volume, ...rest }) => JSON.stringify(rest);
  return a.bytes === b.bytes && options(a.songOptions) === options(b.songOptions) &&
    (a.muted === b.muted || !a.songOptions.echoTicks);
}

export class Player {
  // module: the compiled page.wasm; rate: the engine's and the context's;
  // on: { status(s), ended(), plan(timeline), error(words) }. A status is
  // { order, row, done (frames of the plan), meters, reading }; the
  // tracker's has levels (each channel's, 0 to 1) in place of meters.
  constructor(module, rate, on) {
    this.module = module;
    this.rate = rate;
    this.on = on;
    this.seeker = new Jobs(module);
    this.context = null;
    this.node = null;
    this.heard = 'handheld';
    this.playing = false;
    this.song = null;
    this.timeline = null;
    this.plan = null;
    this.cursor = 0; // where play starts when stopped
    this.last = { order: 0, row: 0, done: 0, meters: [] }; // the handheld's last status
    this.trackerLast = null;
    this.seekId = 0;
    this.pending = null; // the frame a seek on its way goes to
    this.generation = 0;
    this.switches = 0; // switches to another song begun, and stops
  }

  // song: { bytes, songOptions, muted, module }: module, the song as a
  // module for the tracker when bytes are a song database. Stops what plays
  // and walks the new song's plan.
  load(song) {
    this.stop();
    this.song = song;
    this.timeline = null;
    this.plan = null;
    this.walk();
  }

  // Walks song's plan ahead in a song worker of its own (a song's fix when
  // it is made), so that a load of it or a switch to it finds its seek
  // points there; the song it replaces keeps its own worker in turn.
  prepare(song) {
    if (this.spare && sameSong(this.spare.song, song)) return;
    const seeker = this.spare?.seeker ?? new Jobs(this.module);
    const key = { ...song, songOptions: { ...song.songOptions } };
    this.spare = { song: key, seeker, walked: walkIn(seeker, key, this.rate) };
  }

  walk() {
    const song = this.song;
    let walked;
    if (this.spare && sameSong(this.spare.song, song)) {
      const spare = this.spare;
      this.spare = this.walked ? { song: this.walked.song, seeker: this.seeker, walked: this.walked.result } : null;
      this.seeker = spare.seeker;
      walked = spare.walked;
    } else {
      walked = walkIn(this.seeker, song, this.rate);
    }
    this.walked = { song: { ...song, songOptions: { ...song.songOptions } }, result: walked };
    this.walking = walked.then((r) => {
      if (this.song !== song) return;
      if (r.error) {
        this.on.error?.(r.error);
        return;
      }
      this.plan = r.plan;
      this.timeline = new Timeline(r.rows, r.plan.main + r.plan.tail);
      this.node?.port.postMessage({ plan: r.plan });
      this.on.plan?.(this.timeline);
    });
    return this.walking;
  }

  get total() { return this.plan ? this.plan.main + this.plan.tail : 0; }

  async ensureContext() {
    if (this.context) return;
    this.context = new AudioContext({ sampleRate: this.rate, latencyHint: 'playback' });
    await this.context.audioWorklet.addModule(new URL('player-worklet.js', import.meta.url));
    this.gains = {};
    for (const reading of ['handheld', 'tracker']) {
      this.gains[reading] = new GainNode(this.context, { gain: reading === this.heard ? 1 : 0 });
      this.gains[reading].connect(this.context.destination);
    }
  }

  // ---- the handheld's reading

  // Resolves once it plays from frame (at once when stopped).
  startNode(frame, level = 1) {
    const { bytes, songOptions, muted } = this.song;
    const node = new AudioWorkletNode(this.context, 'song-player', {
      numberOfInputs: 0,
      outputChannelCount: [2],
      processorOptions: {
        module: this.module, bytes: bytes.slice().buffer, songOptions, muted,
        plan: this.plan ?? undefined, wait: frame > 0,
      },
    });
    node.port.onmessage = (e) => {
      if (node !== this.node) return;
      const m = e.data;
      // A seek on its way: the place shown is its target until it is there.
      if ('loaded' in m && m.loaded === this.seekId) this.pending = null;
      if (m.status && this.pending === null) {
        this.last = m.status;
        if (this.heard === 'handheld') this.on.status({ ...m.status, reading: 'handheld' });
      }
      if ('loaded' in m) this.loaded?.(m.loaded);
      if (m.ended && this.heard === 'handheld') this.on.ended();
      if (m.error) this.on.error?.(m.error);
    };
    // Each node has a gain of its own, for a handover between two songs.
    const gain = new GainNode(this.context, { gain: level });
    node.connect(gain).connect(this.gains.handheld);
    this.node = node;
    this.nodeGain = gain;
    return frame > 0 ? this.seek(frame) : Promise.resolve();
  }

  async play() {
    if (!this.song) return;
    await this.ensureContext();
    if (!this.node) {
      // The tracker may still hold the song heard before this one.
      if (this.heard === 'tracker') await this.ensureTracker();
      this.startNode(this.cursor);
      if (this.heard === 'tracker') await this.trackerFrom(this.positionAt(this.cursor));
    }
    await this.context.resume();
    this.playing = true;
  }

  async pause() {
    if (!this.context) return;
    await this.context.suspend();
    this.playing = false;
  }

  stop() {
    this.switches++;
    this.pending = null;
    if (this.node) {
      this.node.port.onmessage = null;
      this.node.disconnect();
      this.nodeGain.disconnect();
      this.node = null;
    }
    this.clearTracker();
    this.playing = false;
    this.cursor = 0;
    this.last = { order: this.song?.songOptions.startOrder ?? 0, row: 0, done: 0, meters: [] };
  }

  positionAt(frame) {
    return this.timeline ? this.timeline.at(frame) : { order: this.song?.songOptions.startOrder ?? 0, row: 0 };
  }

  // Plays from frame of the plan (kept within it); stopped, play starts there.
  // The place is taken at once (a second seek goes on from it); resolves
  // once the worklet stands there.
  seek(frame) {
    if (!this.timeline) return this.walking.then(() => this.timeline && this.seek(frame));
    frame = Math.max(0, Math.min(Math.round(frame), Math.max(0, this.total - 1)));
    this.cursor = frame;
    const at = { ...this.positionAt(frame), done: frame, meters: [], reading: this.heard };
    this.on.status(at);
    if (!this.node) {
      this.last = at;
      return Promise.resolve();
    }
    this.pending = frame;
    return this.sendState(frame, ++this.seekId, at);
  }

  async sendState(frame, id, at) {
    const r = await this.seeker.run('seek', { frame });
    if (id !== this.seekId || !this.node) return;
    if (r.error) {
      this.pending = null;
      return;
    }
    const node = this.node;
    const loaded = new Promise((resolve) => { this.loaded = (done) => { if (done === id) resolve(); }; });
    node.port.postMessage({ state: r.state.buffer, id }, [r.state.buffer]);
    if (this.trackerNode && this.heard === 'tracker') this.trackerFrom(at);
    if (this.playing) await loaded;
  }

  // Where the heard reading is, as a frame of the handheld's plan.
  get frame() {
    if (!this.node) return this.cursor;
    if (this.pending !== null) return this.pending;
    if (this.heard === 'tracker' && this.trackerLast && this.timeline) {
      return this.timeline.frameOf(this.trackerLast.order, this.trackerLast.row, 0) ?? this.last.done;
    }
    return this.last.done;
  }

  seekRow(order, row) {
    if (!this.timeline) return this.walking.then(() => this.seekRow(order, row));
    const frame = this.timeline.frameOf(order, row, this.frame);
    if (frame !== null) return this.seek(frame);
  }
  next() { if (this.timeline) return this.seek(this.timeline.next(this.frame)); }
  previous() { if (this.timeline) return this.seek(this.timeline.previous(this.frame)); }

  setMuted(muted) {
    this.song.muted = muted;
    this.node?.port.postMessage({ muted });
    if (this.trackerBytes === this.song.bytes) this.trackerWorker.postMessage({ muted });
    // The seek points keep the echo ring, which the muted channels feed.
    if (this.song.songOptions.echoTicks) this.walk();
  }
  setVolume(volume) {
    this.song.songOptions.volume = volume;
    this.node?.port.postMessage({ volume });
    if (this.trackerBytes === this.song.bytes) this.trackerWorker.postMessage({ volume });
  }

  // New options that need a new layout (an echo): the walk again, and what
  // played plays on from where it was.
  async reopen(songOptions) {
    const frame = this.frame;
    const playing = this.playing;
    const node = this.node;
    this.song = { ...this.song, songOptions };
    await this.walk();
    if (!node) return;
    this.node = null;
    node.port.onmessage = null;
    this.startNode(Math.min(frame, this.total - 1));
    node.disconnect();
    if (playing) this.playing = true;
  }

  // Another song in this one's place at order position order and row (a
  // song and its fix): stopped, play will start there; playing, the song
  // sounds on until the other stands there, then they crossfade, so that
  // a switch has no gap (with the other's plan walked ahead, by prepare).
  async switchTo(song, order, row) {
    if (!this.playing) {
      this.load(song);
      await this.walking;
      return this.seekRow(order, row);
    }
    // No node while another switch is on its way: this one overtakes it.
    const old = this.node ? { node: this.node, gain: this.nodeGain } : null;
    const id = ++this.switches; // a stop or another switch meanwhile overtakes this one
    if (old) old.node.port.onmessage = null;
    this.node = null;
    this.pending = null;
    this.song = song;
    this.timeline = null;
    this.plan = null;
    const fadeOut = () => {
      if (!old) return;
      const t = this.context.currentTime + 0.005;
      old.gain.gain.setValueAtTime(1, t);
      old.gain.gain.linearRampToValueAtTime(0, t + FADE);
      setTimeout(() => { old.node.disconnect(); old.gain.disconnect(); }, 1000 * (FADE + 0.1));
    };
    await this.walk();
    if (id !== this.switches) return fadeOut();
    if (!this.timeline) {
      fadeOut();
      this.stop();
      return;
    }
    const frame = this.timeline.frameOf(order, row, 0) ?? 0;
    this.cursor = frame;
    if (this.heard === 'tracker') {
      await this.ensureTracker();
      if (id !== this.switches) return fadeOut();
      this.trackerFrom({ order, row });
    }
    await this.startNode(frame, 0);
    if (id !== this.switches) return fadeOut();
    const t = this.context.currentTime + 0.005;
    this.nodeGain.gain.setValueAtTime(0, t);
    this.nodeGain.gain.linearRampToValueAtTime(1, t + FADE);
    fadeOut();
  }

  // ---- the tracker's reading

  async ensureTracker() {
    await this.ensureContext();
    if (!this.trackerWorker) {
      this.trackerWorker = new Worker(new URL('tracker-worker.js', import.meta.url), { type: 'module' });
      await new Promise((resolve) => { this.trackerWorker.onmessage = (e) => { if (e.data.ready) resolve(); }; });
      await this.context.audioWorklet.addModule(new URL('tracker-worklet.js', import.meta.url));
      this.trackerNode = new AudioWorkletNode(this.context, 'tracker-player', { numberOfInputs: 0, outputChannelCount: [2] });
      const channel = new MessageChannel();
      this.trackerNode.port.postMessage({ port: channel.port1 }, [channel.port1]);
      this.trackerWorker.postMessage({ port: channel.port2 }, [channel.port2]);
      this.trackerNode.connect(this.gains.tracker);
      this.trackerNode.port.onmessage = (e) => {
        const m = e.data;
        if (m.status && m.status.generation === this.generation) {
          this.trackerLast = m.status;
          this.trackerHere?.(m.status.generation);
          if (this.heard === 'tracker') {
            this.on.status({ order: m.status.order, row: m.status.row, done: this.frame, seconds: m.status.seconds,
              meters: [], levels: m.status.levels, reading: 'tracker' });
          }
        }
        if (m.ended && this.heard === 'tracker') this.on.ended();
      };
    }
    if (this.trackerBytes !== this.song.bytes) {
      const opened = new Promise((resolve) => { this.trackerWorker.onmessage = (e) => { if (e.data.opened) resolve(e.data.opened); }; });
      const { bytes, songOptions, muted } = this.song;
      const file = this.song.module ?? bytes;
      this.trackerWorker.postMessage({ open: file.slice().buffer, rate: this.rate, volume: songOptions.volume ?? 256, muted });
      const r = await opened;
      if (r.error) throw new Error(r.error);
      this.trackerBytes = bytes;
      this.trackerDuration = r.duration;
      this.trackerMutes = r.mutes;
    } else {
      // The song's volume and channels may have changed while it was not heard.
      this.trackerWorker.postMessage({ volume: this.song.songOptions.volume ?? 256, muted: this.song.muted });
    }
  }

  // The tracker's reading from an order position and row; resolves when it
  // sounds there (at once when the context is not running).
  trackerFrom(position) {
    const generation = ++this.generation;
    this.trackerLast = null;
    // A start that a later one overtakes is done when the later one sounds.
    const here = new Promise((resolve) => {
      const earlier = this.trackerHere;
      this.trackerHere = (g) => {
        if (g < generation) return;
        earlier?.(g);
        resolve();
      };
    });
    this.trackerWorker.postMessage({ start: { order: position.order, row: position.row }, generation });
    return this.context.state === 'running' ? here : Promise.resolve();
  }

  clearTracker() {
    if (!this.trackerNode) return;
    const generation = ++this.generation;
    this.trackerNode.port.postMessage({ clear: generation });
    this.trackerLast = null;
  }

  // Switches the reading heard, 'handheld' or 'tracker', at the same order
  // position and row, crossfading once the other stands there.
  async hear(reading) {
    if (reading === this.heard || !this.song) return;
    if (reading === 'tracker') await this.ensureTracker();
    const from = this.heard === 'tracker' && this.trackerLast ? this.trackerLast : this.last;
    if (this.node) {
      if (reading === 'tracker') {
        await this.trackerFrom(from);
      } else if (this.timeline) {
        const frame = this.timeline.frameOf(from.order, from.row, 0);
        this.heard = reading; // statuses of the handheld from here on
        if (frame !== null) await this.seek(frame);
      }
    }
    this.heard = reading;
    this.crossfade();
  }

  crossfade() {
    if (!this.context) return;
    const t = this.context.currentTime + 0.005;
    for (const [reading, gain] of Object.entries(this.gains)) {
      const target = reading === this.heard ? 1 : 0;
      gain.gain.cancelScheduledValues(t);
      gain.gain.setValueAtTime(1 - target, t);
      gain.gain.linearRampToValueAtTime(target, t + FADE);
    }
  }
}
