// The engine and the host's library in page.wasm, as the page and its audio
// worklet call them. One Engine is one instance of the module; a Song is one
// song laid out in it. Nothing here throws for a bad song: open() gives
// { song } or { error } in modhost's words.

export const QUANTUM = 128; // frames of one render quantum, one engine call

// The C library's formatting (snprintf) links its stream functions, which
// the page never reaches: each system call the module imports answers
// "not supported" (ENOSYS).
function systemStubs(module) {
  const imports = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== 'function') continue;
    imports[from] ??= {};
    imports[from][name] = () => 52;
  }
  return imports;
}

export class Engine {
  // module: a compiled WebAssembly.Module.
  constructor(module) {
    this.instance = new WebAssembly.Instance(module, systemStubs(module));
    this.x = this.instance.exports;
    this.x._initialize();
  }

  static async load(url = new URL('page.wasm', import.meta.url)) {
    const module = await WebAssembly.compile(await (await fetch(url)).arrayBuffer());
    return { module, engine: new Engine(module) };
  }

  // Addresses and sizes come back as signed 32-bit numbers: read unsigned.
  bytes(pointer, size) {
    return new Uint8Array(this.x.memory.buffer, pointer >>> 0, size >>> 0);
  }

  // ASCII: modhost writes other bytes as escapes. (An audio worklet has no TextDecoder.)
  message() {
    return String.fromCharCode(...this.bytes(this.x.page_message(), this.x.page_message_size()));
  }

  // Copies bytes into the instance, calls f(pointer, size), frees them.
  // Without room for them (too large to be a song, or no memory left), f is
  // not called and the answer is 0, a failure message() tells.
  withBytes(bytes, f) {
    const at = this.x.page_alloc(bytes.length) >>> 0;
    if (at === 0) return 0;
    this.bytes(at, bytes.length).set(bytes);
    try {
      return f(at, bytes.length);
    } finally {
      this.x.page_free(at);
    }
  }

  output() {
    return this.bytes(this.x.page_output(), this.x.page_output_size()).slice();
  }

  // The song database of a module file called name, as mod2pdb writes it:
  // { bytes } or { error } in the converters' words.
  toDatabase(bytes, name) {
    const encoded = new TextEncoder().encode(name);
    const ok = this.withBytes(encoded, (at, size) =>
      this.withBytes(bytes, (p, n) => this.x.module_to_database(p, n, at, size)));
    return ok ? { bytes: this.output() } : { error: this.message() };
  }

  // The module a song database holds, as pdb2mod writes it, and the name
  // stored with it ('' when it names no plain file): { bytes, name } or { error }.
  toModule(bytes) {
    const ok = this.withBytes(bytes, (p, n) => this.x.database_to_module(p, n));
    if (!ok) return { error: this.message() };
    const name = String.fromCharCode(...this.bytes(this.x.page_output_name(), this.x.page_output_name_size()));
    return { bytes: this.output(), name };
  }

  // What modhost check finds in a song, with the page's options and muted
  // channels: { verdict, inStep, inStepSeconds, parting: { cause: { order,
  // row }, handheld: { order, row } or null } (none in step to the end),
  // handheld, tracker, peak, clipped, findings: [{ kind, text, cells: [{
  // order, pattern, row, channel (from 1) }] }] } or { error }.
  check(bytes, options = {}, muted = 0) {
    const { rate = 44100, echoTicks = 0, echoFeedback = 0, volume = 256 } = options;
    const ok = this.withBytes(bytes, (p, n) => this.x.song_check(p, n, rate, echoTicks, echoFeedback, volume, muted >>> 0));
    if (!ok) return { error: this.message() };
    const report = { findings: [] };
    for (const line of new TextDecoder().decode(this.output()).split('\n')) {
      const f = line.split('\t');
      if (f[0] === 'verdict') report.verdict = f[1];
      if (f[0] === 'in-step') [report.inStep, report.inStepSeconds] = [f[1], Number(f[2])];
      if (f[0] === 'parting') {
        const place = (order, row) => (order === '' ? null : { order: Number(order), row: Number(row) });
        report.parting = { cause: place(f[1], f[2]), handheld: place(f[3], f[4]) };
      }
      if (f[0] === 'length') [report.handheld, report.tracker] = [f[1], f[2]];
      if (f[0] === 'sound') [report.peak, report.clipped] = [f[1], Number(f[2])];
      if (f[0] === 'finding') {
        const cells = f[3].split(';').filter(Boolean).map((c) => {
          const [order, pattern, row, channel] = c.split(',').map(Number);
          return { order, pattern, row, channel };
        });
        report.findings.push({ kind: f[1], text: f[2], cells });
      }
    }
    return report;
  }

  // What modhost fix makes of a song: { bytes, changed, timing, inStep,
  // mended: [lines], left: [lines] } in its words, or { error }.
  fix(bytes) {
    const ok = this.withBytes(bytes, (p, n) => this.x.song_fix(p, n));
    if (!ok) return { error: this.message() };
    const result = { bytes: this.output(), mended: [], left: [] };
    const text = new TextDecoder().decode(this.bytes(this.x.page_fix_report(), this.x.page_fix_report_size()));
    for (const line of text.split('\n')) {
      const [key, value] = line.split('\t');
      if (key === 'changed') result.changed = value === '1';
      if (key === 'timing') result.timing = value;
      if (key === 'in_step') result.inStep = value;
      if (key === 'mended' || key === 'left') result[key].push(value);
    }
    return result;
  }

  // bytes: the file's contents; options: { rate, echoTicks, echoFeedback, volume, startOrder }.
  open(bytes, options = {}) {
    const { rate = 44100, echoTicks = 0, echoFeedback = 0, volume = 256, startOrder = 0 } = options;
    const handle = this.withBytes(bytes, (p, n) => this.x.song_open(p, n, rate, echoTicks, echoFeedback, volume, startOrder));
    if (handle === 0) return { error: this.message() };
    return { song: new Song(this, handle, rate) };
  }
}

const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];

export class Song {
  constructor(engine, handle, rate) {
    this.engine = engine;
    this.x = engine.x;
    this.handle = handle;
    this.rate = rate;
    this.channels = this.x.song_channels(handle);
    this.length = this.x.song_length(handle);
    this.patternCount = this.x.song_pattern_count(handle);
    this.header = engine.bytes(this.x.song_header(handle), 1084).slice();
    this.patterns = engine.bytes(this.x.song_patterns(handle), this.patternCount * 256 * this.channels).slice();
    this.isDatabase = this.x.song_is_database(handle) === 1;
    this.readPlan();
  }

  close() {
    if (this.handle) this.x.song_close(this.handle);
    this.handle = 0;
  }

  // Header bytes 0..19 up to the first 0 byte, unprintable ones as spaces.
  get title() {
    const raw = this.engine.bytes(this.x.song_title(this.handle), this.x.song_title_size(this.handle));
    return String.fromCharCode(...raw).replace(/[^\x20-\x7e]/g, ' ').trim();
  }

  // The order table's pattern at order position p.
  patternAt(p) {
    return this.x.song_order_pattern(this.handle, p);
  }

  // Renders up to frames frames of the plan; the 16-bit interleaved stereo
  // values (a view into the instance's memory, valid until the next call).
  render(frames) {
    const made = this.x.song_render(this.handle, frames);
    return new Int16Array(this.x.memory.buffer, this.x.song_buffer(this.handle), 2 * made);
  }

  setMuted(mask) { this.x.song_set_muted(this.handle, mask >>> 0); }
  setVolume(volume) { this.x.song_set_volume(this.handle, volume); }

  // The plan (the song to its end rule, then the echo's tail): opening
  // leaves it unknown, a walk over the whole song, and the song plays to
  // the cap until it is found here or given by another instance.
  findPlan() {
    this.x.song_find_plan(this.handle);
    this.readPlan();
  }
  setPlan(mainFrames, tailFrames) {
    this.x.song_set_plan(this.handle, mainFrames, tailFrames);
    this.readPlan();
  }
  readPlan() {
    this.totalFrames = this.x.song_total_frames(this.handle);
    this.mainFrames = this.x.song_main_frames(this.handle);
  }

  // Walks the whole plan from the start, keeping a seek point every `every`
  // frames: the plan found, and every row read as [frame, order, row, ...].
  walk(every) {
    const n = this.x.song_walk(this.handle, every);
    this.readPlan();
    return new Uint32Array(this.x.memory.buffer, this.x.song_rows(this.handle), 3 * n).slice();
  }

  // The song's state at frame of the plan (after a walk), to be loaded by
  // another instance of the same song: its bytes, or null.
  stateAt(frame) {
    if (!this.x.song_seek(this.handle, frame)) return null;
    return this.engine.bytes(this.x.song_state(this.handle), this.x.song_state_size(this.handle)).slice();
  }
  // Plays on from a state that stateAt made: true when it was this song's.
  loadState(bytes) {
    return this.engine.withBytes(bytes, (p, n) => this.x.song_load_state(this.handle, p, n)) === 1;
  }

  // The 31 samples as the host reads them: { number (from 1), name,
  // length, loopStart, loopLength (bytes; 0: no loop), finetune, volume,
  // directives (letters), echo (0..32), data (signed 8-bit) }.
  samples() {
    const list = [];
    for (let i = 0; i < 31; i++) {
      this.x.song_sample_text(this.handle, i);
      const f = new TextDecoder().decode(this.engine.output()).trimEnd().split('\t');
      const length = Number(f[1]);
      list.push({
        number: i + 1, name: f[0], length, loopStart: Number(f[2]), loopLength: Number(f[3]),
        finetune: Number(f[4]), volume: Number(f[5]), directives: f[6], echo: Number(f[7]),
        data: new Int8Array(this.engine.bytes(this.x.song_sample_data(this.handle, i), length).slice().buffer),
      });
    }
    return list;
  }

  // The plan becomes sample index (0..30) alone at note (0..59; 24 is C-2)
  // through the preview record: false for an empty sample.
  preview(index, note = 24) {
    const ok = this.x.song_preview(this.handle, index, note) === 1;
    this.readPlan();
    return ok;
  }

  get order() { return this.x.song_order(this.handle); }
  get row() { return this.x.song_row(this.handle); }
  get doneFrames() { return this.x.song_done_frames(this.handle); }
  get playedFrames() { return this.x.song_played_frames(this.handle); }
  meter(c) { return this.x.song_meter(this.handle, c); }

  // One cell as a tracker shows it: note, sample number, command.
  cell(pattern, row, channel) {
    const at = ((pattern * 64 + row) * this.channels + channel) * 4;
    const b = this.patterns.subarray(at, at + 4);
    if (b.length < 4) return { note: '...', sample: '..', command: '...', empty: true };
    const period = ((b[0] & 0x0f) << 8) | b[1];
    const sample = (b[0] & 0xf0) | (b[2] >> 4);
    const command = b[2] & 0x0f;
    const parameter = b[3];
    const n = this.x.period_note(period);
    const hex = (v, w) => v.toString(16).toUpperCase().padStart(w, '0');
    return {
      note: n === 255 ? '...' : NOTE_NAMES[n % 12] + Math.floor(n / 12),
      sample: sample === 0 ? '..' : hex(sample, 2),
      command: command === 0 && parameter === 0 ? '...' : hex(command, 1) + hex(parameter, 2),
      empty: period === 0 && sample === 0 && command === 0 && parameter === 0,
    };
  }
}
