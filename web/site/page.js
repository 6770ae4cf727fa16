// The page: open songs, play one as the handheld plays it or as a tracker
// does, seek in it, see its pattern, samples and what the check finds.
// Everything runs here; nothing is sent anywhere. The long work (walks,
// seeks, the check, renders, lengths) runs in song workers, the sound in
// audio worklets: this thread only shows.

import { Engine } from './engine.js';
import { Jobs } from './jobs.js';
import { PatternView, METER_FULL } from './pattern-view.js';
import { Player } from './player.js';
import { showSamples } from './samples-view.js';
import { wavFile } from './wav.js';

const RATE = 44100; // the live AudioContext runs at the rate the engine renders
const CHECK_DELAY_MS = 250; // a change of the sound re-runs the check this long after the last one
const $ = (id) => document.getElementById(id);

const { module, engine } = await Engine.load();
const checker = new Jobs(module);
const lister = new Jobs(module);

// Every opened file: { name, bytes, song, frames } or { name, error }; a
// fixed song also { fixedFrom, fix }.
const entries = [];
let current = null; // the entry shown in the player
let view = null;
let muted = 0;
let soloed = -1;
let status = { order: 0, row: 0, done: 0, meters: [] };
let checkRun = 0;
let checkTimer = 0;
let preview = null; // the worklet node playing a sample alone

const player = new Player(module, RATE, {
  status: (s) => {
    status = s;
    if (performance.getEntriesByName('first-sound').length === 0 && s.done > 0 && player.playing) performance.mark('first-sound');
    show();
  },
  ended: () => atEnd(),
  plan: () => {
    if (current) current.frames = player.total;
    listSongs();
    placeParting();
    show();
  },
  error: (words) => { $('sound').textContent = words; },
});

function minutes(frames) {
  const seconds = frames / RATE;
  const m = Math.floor(seconds / 60);
  return `${m}:${(seconds - 60 * m).toFixed(3).padStart(6, '0')}`;
}

// ---- opening

async function openFiles(files) {
  performance.clearMarks();
  performance.mark('drop');
  for (const file of files) {
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      entries.push({ name: file.name, error: `cannot read: ${e.message}` });
      continue;
    }
    const opened = engine.open(bytes, { rate: RATE });
    const entry = { name: file.name, bytes };
    if (opened.song) entry.song = opened.song;
    else entry.error = opened.error;
    entries.push(entry);
    if (entry.song) findLength(entry);
    if (entry.song && !current) choose(entry);
  }
  listSongs();
}

async function findLength(entry) {
  const r = await lister.run('length', { bytes: entry.bytes, songOptions: { rate: RATE } });
  if (r.frames !== undefined) entry.frames ??= r.frames;
  listSongs();
}

function listSongs() {
  const list = $('songs');
  list.replaceChildren();
  $('main').classList.toggle('empty', entries.length === 0);
  $('song-count').textContent = entries.length ? `(${entries.length})` : '';
  for (const entry of entries) {
    const item = document.createElement('li');
    if (entry.error) {
      item.className = 'unreadable';
      item.textContent = `${entry.name}: ${entry.error}`;
    } else {
      const s = entry.song;
      item.className = entry === current ? 'song current' : 'song';
      const button = document.createElement('button');
      if (entry === current) button.setAttribute('aria-current', 'true');
      button.innerHTML = '<span class="name"></span><span class="length"></span><span class="file"></span>';
      button.querySelector('.name').textContent = s.title || '(no title)';
      button.querySelector('.file').textContent =
        `${entry.name} · ${s.isDatabase ? 'song database' : 'module'} · ${s.channels} channels` +
        (entry.fixedFrom ? ` · fixed from ${entry.fixedFrom.name}` : '');
      if (entry.fixedFrom) item.classList.add('fixed');
      button.querySelector('.length').textContent = entry.frames === undefined ? '…' : minutes(entry.frames);
      button.addEventListener('click', () => choose(entry));
      item.append(button);
    }
    list.append(item);
  }
}

// The other of a song and its fix, if there is one.
function counterpart(entry) {
  if (!entry) return null;
  if (entry.fixedFrom) return entry.fixedFrom;
  return entries.find((e) => e.fixedFrom === entry && e.song) ?? null;
}

const narrow = matchMedia('(max-width: 700px)');

// place: { order, row } to go on there from the song that plays (a song
// and its fix); else the song is loaded, stopped.
function choose(entry, place = null) {
  stopPreview();
  // On a phone the list folds away once a song is chosen.
  if (narrow.matches && current !== entry) $('list-fold').open = false;
  current = entry;
  // A song and its fix are compared with the same channels heard.
  if (!place) {
    muted = 0;
    soloed = -1;
  }
  const s = entry.song;
  $('player').hidden = false;
  $('title').textContent = s.title || entry.name;
  $('download-database').hidden = s.isDatabase;
  $('download-module').hidden = !s.isDatabase;
  view = new PatternView($('pattern'), s, {
    onMute: (c) => toggleMute(c),
    onSolo: (c) => solo(c),
    onRow: (order, row) => player.seekRow(order, row),
  });
  // A tracker reads the module a song database holds.
  if (s.isDatabase && !entry.module) entry.module = engine.toModule(entry.bytes).bytes;
  const song = { bytes: entry.bytes, songOptions: songOptions(), muted, module: entry.module };
  const switched = place ? player.switchTo(song, place.order, place.row) : player.load(song);
  status = { order: place?.order ?? 0, row: place?.row ?? 0, done: 0, meters: [] };
  showSamples($('samples'), s.samples(), playSample);
  show();
  listSongs();
  $('songs').querySelector('li.current')?.scrollIntoView({ block: 'nearest' });
  $('fix').hidden = Boolean(entry.fixedFrom);
  $('download-fixed').hidden = !entry.fixedFrom;
  const other = counterpart(entry);
  $('other-version').hidden = !other;
  $('other-version').setAttribute('aria-pressed', String(Boolean(entry.fixedFrom)));
  showMends(entry.fix);
  check(entry);
  prepareOther();
  return switched;
}

// ---- fixing

// The song as modhost fix makes it, added to the list beside the original
// (and chosen, to be heard), its mends and what is left listed.
function fix() {
  if (!current || current.fixedFrom) return;
  const original = current;
  const fixed = engine.fix(original.bytes);
  if (fixed.error) {
    $('sound').textContent = `${original.name}: ${fixed.error}`;
    return;
  }
  const name = renamed(original.name, original.song.isDatabase ? '.fixed.PDB' : '.fixed.mod');
  let entry = entries.find((e) => e.fixedFrom === original);
  if (!entry) {
    const opened = engine.open(fixed.bytes, { rate: RATE });
    entry = { name, bytes: fixed.bytes, fixedFrom: original, fix: fixed };
    if (opened.song) entry.song = opened.song;
    else entry.error = opened.error;
    entries.splice(entries.indexOf(original) + 1, 0, entry);
    if (entry.song) findLength(entry);
  }
  if (entry.song) choose(entry);
  else listSongs();
}

// The other of the song shown and its fix walked ahead, with the options
// and channels it would play with, so that F between the two has no gap.
function prepareOther() {
  const other = counterpart(current);
  if (other) player.prepare({ bytes: other.bytes, songOptions: songOptions(), muted });
}

// A song and its fix at the same order position and row, playing on if it
// played.
async function otherVersion() {
  const other = counterpart(current);
  if (!other) return;
  const { order, row } = status;
  await choose(other, { order, row });
  show();
}

function showMends(result) {
  $('fixed').hidden = !result;
  if (!result) return;
  $('fix-in-step').textContent = result.inStep ?? '';
  for (const key of ['mended', 'left']) {
    const list = $(key);
    list.replaceChildren();
    for (const line of result[key]) {
      const item = document.createElement('li');
      item.textContent = line;
      list.append(item);
    }
    if (result[key].length === 0) list.append(Object.assign(document.createElement('li'), { textContent: 'nothing' }));
  }
}

// ---- checking

// The check's findings in modhost check's words, with the volume, echo and
// channels the song plays with now, run in a worker; their cells marked in
// the pattern view; a click on one plays from its first cell's row.
async function check(entry) {
  if (entry !== current) return;
  const run = ++checkRun;
  $('sound').textContent = 'checking…';
  const { report } = await checker.run('check', { bytes: entry.bytes, songOptions: songOptions(), muted });
  if (run !== checkRun || entry !== current) return;
  entry.report = report;
  const list = $('findings');
  list.replaceChildren();
  if (report.error) {
    $('lengths').textContent = '';
    $('sound').textContent = `${entry.name}: ${report.error}`;
    return;
  }
  // It opens with the verdict and how long the song plays in step.
  $('lengths').textContent = `${report.verdict} · ${report.inStep} · ${report.handheld} here · ` +
    `${report.tracker} in a tracker`;
  $('sound').textContent = `sound: ${report.peak}, ${report.clipped} values held at the limit` +
    (report.findings.length === 0 ? ' · no findings' : '');
  const marks = [];
  for (const f of report.findings) {
    const item = document.createElement('li');
    item.className = `finding ${f.kind.replaceAll(' ', '-')}`;
    if (f.cells.length > 0) {
      const button = document.createElement('button');
      button.className = 'placed';
      button.textContent = f.text;
      button.title = 'Play from its row';
      button.addEventListener('click', () => showCell(f.cells[0]));
      item.append(button);
    } else {
      item.textContent = f.text;
    }
    for (const c of f.cells) marks.push({ pattern: c.pattern, row: c.row, channel: c.channel - 1, text: f.text });
    list.append(item);
  }
  view?.mark(marks);
  view?.markParting(report.parting?.cause ?? null);
  view?.show(status.order, status.row, []);
  placeParting();
  show();
}

// Where the handheld and the tracker part, on the time bar: the frame at
// which the handheld plays the row it is at when they part (or, when it
// has ended then, the row that makes them part).
function placeParting() {
  const mark = $('parting-mark');
  const parting = current?.report?.parting;
  const place = parting?.handheld ?? parting?.cause;
  const frame = place && player.timeline ? player.timeline.frameOf(place.order, place.row, 0) : null;
  mark.hidden = frame === null || !player.total;
  if (!mark.hidden) mark.style.left = `${(100 * frame) / player.total}%`;
}

function checkSoon() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(() => current && check(current), CHECK_DELAY_MS);
}

// A finding's cell: its row plays (or, stopped, play starts there) and the
// cell is shown.
async function showCell(cell) {
  await player.seekRow(cell.order, cell.row);
  view?.flash(cell.row, cell.channel - 1);
}

// ---- playing

function songOptions() {
  const [echoTicks, echoFeedback] = $('echo').value.split(':').map(Number);
  return { rate: RATE, echoTicks, echoFeedback, volume: Number($('volume').value), startOrder: 0 };
}

async function playPause() {
  if (!current) return;
  stopPreview();
  if (player.playing) await player.pause();
  else await player.play();
  show();
}

function stop() {
  player.stop();
  status = { order: player.last.order, row: 0, done: 0, meters: [] };
  view?.quiet();
  show();
}

// The song has played to its plan's end: stop, play it again, or the next.
async function atEnd() {
  const how = $('at-end').value;
  if (how === 'loop') {
    await player.seek(0);
    return;
  }
  if (how === 'next') {
    const songs = entries.filter((e) => e.song);
    const next = songs[songs.indexOf(current) + 1];
    if (next) {
      choose(next);
      await player.play();
      show();
      return;
    }
  }
  stop();
}

async function hear(reading) {
  try {
    await player.hear(reading);
  } catch (e) {
    $('sound').textContent = `The tracker cannot read this song: ${e.message}`;
  }
  if (player.heard === 'tracker' && player.trackerMutes === false && muted) {
    $('sound').textContent = 'The tracker plays every channel: this libopenmpt cannot mute one';
  }
  $('reading').setAttribute('aria-pressed', String(player.heard === 'tracker'));
  show();
}

function sendMuted() {
  player.setMuted(muted);
  view?.setMuted(muted, soloed);
  prepareOther();
  checkSoon();
}

function toggleMute(c) {
  if (!current || c >= current.song.channels) return;
  muted ^= 1 << c;
  soloed = -1;
  sendMuted();
}

// Solo: only this channel sounds; solo on the one soloed brings all back.
function solo(c) {
  if (!current || c >= current.song.channels) return;
  const all = (1 << current.song.channels) - 1;
  const only = all & ~(1 << c);
  muted = muted === only ? 0 : only;
  soloed = muted === only ? c : -1;
  sendMuted();
}

// A sample alone through the engine's preview, in a worklet of its own.
async function playSample(index) {
  if (!current) return;
  stopPreview();
  if (player.playing) await player.pause();
  await player.ensureContext();
  preview = new AudioWorkletNode(player.context, 'song-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { module, bytes: current.bytes.slice().buffer, songOptions: songOptions(), preview: { index, note: 24 } },
  });
  const node = preview;
  node.port.onmessage = (e) => { if (e.data.ended && preview === node) stopPreview(); };
  node.connect(player.context.destination);
  await player.context.resume();
  show();
}

function stopPreview() {
  if (!preview) return;
  preview.port.onmessage = null;
  preview.disconnect();
  preview = null;
}

// ---- saving

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// The file's name with another extension.
function renamed(name, extension) {
  return name.replace(/\.[^.]*$/, '') + extension;
}

async function downloadWav() {
  if (!current) return;
  $('download-note').textContent = 'rendering…';
  const r = await checker.run('render', { bytes: current.bytes, songOptions: songOptions(), muted });
  $('download-note').textContent = '';
  if (r.error) {
    $('download-note').textContent = r.error;
    return;
  }
  download(wavFile(r.values, RATE), renamed(current.name, '.wav'));
}

// mod2pdb's name for a module's database: the name up to its first ".",
// then ".PDB"; a fixed song keeps its ".fixed", as modhost fix names it.
function databaseName(entry) {
  if (entry.fixedFrom) return renamed(entry.name, '.PDB');
  return entry.name.split('.')[0] + '.PDB';
}

function downloadConverted() {
  if (!current) return;
  const isDatabase = current.song.isDatabase;
  const r = isDatabase ? engine.toModule(current.bytes) : engine.toDatabase(current.bytes, current.name);
  if (r.error) {
    $('download-note').textContent = `${current.name}: ${r.error}`;
    return;
  }
  // A fixed database's module is the fixed song's, named as modhost fix names it.
  let name = databaseName(current);
  if (isDatabase) name = current.fixedFrom ? renamed(current.name, '.mod') : r.name || renamed(current.name, '.mod');
  download(new Blob([r.bytes], { type: 'application/octet-stream' }), name);
}

// ---- showing

function show() {
  $('play').textContent = player.playing ? '❚❚ Pause' : '▶ Play';
  $('play').setAttribute('aria-label', player.playing ? 'Pause' : 'Play');
  if (!current) return;
  const s = current.song;
  const total = player.total;
  $('where').textContent = `order ${status.order}/${s.length} · pattern ${s.patternAt(status.order)} · row ${status.row}`;
  const done = status.reading === 'tracker' ? player.frame : status.done;
  $('time').textContent = `${minutes(done)} / ${total ? minutes(total) : '…'}`;
  const seek = $('seek');
  seek.max = String(Math.max(0, total - 1));
  if (document.activeElement !== seek || !seek.dragging) seek.value = String(done);
  seek.setAttribute('aria-valuetext', minutes(done));
  const report = current.report;
  $('lengths-short').textContent = report && !report.error ? `${report.handheld} here · ${report.tracker} in a tracker` : '';
  // The tracker's levels (0 to 1, libopenmpt's) drawn on the handheld's scale.
  const meters = status.levels ? status.levels.map((l) => l * METER_FULL) : status.meters;
  view?.show(status.order, status.row, player.node && player.playing ? meters : []);
  view?.setMuted(muted, soloed);
}

// ---- wiring

$('picker').addEventListener('change', (e) => {
  openFiles([...e.target.files]);
  e.target.value = '';
});
const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
}
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  openFiles([...e.dataTransfer.files]);
});

$('play').addEventListener('click', playPause);
$('stop').addEventListener('click', stop);
$('download-wav').addEventListener('click', downloadWav);
$('fix').addEventListener('click', fix);
$('download-fixed').addEventListener('click', () => {
  if (current?.fixedFrom) download(new Blob([current.bytes], { type: 'application/octet-stream' }), current.name);
});
$('download-database').addEventListener('click', downloadConverted);
$('download-module').addEventListener('click', downloadConverted);
$('previous').addEventListener('click', () => player.previous());
$('next').addEventListener('click', () => player.next());
$('reading').addEventListener('click', () => hear(player.heard === 'tracker' ? 'handheld' : 'tracker'));
$('other-version').addEventListener('click', otherVersion);
const seek = $('seek');
seek.addEventListener('pointerdown', () => { seek.dragging = true; });
seek.addEventListener('change', () => {
  seek.dragging = false;
  player.seek(Number(seek.value));
});
$('volume').addEventListener('input', () => {
  $('volume-value').textContent = $('volume').value;
  player.setVolume(Number($('volume').value));
  checkSoon();
});
// A new echo needs a new layout (its ring): the song plays on from where it is.
$('echo').addEventListener('change', async () => {
  if (!current) return;
  await player.reopen(songOptions());
  prepareOther();
  checkSoon();
});
$('help-open').addEventListener('click', () => $('help').showModal());

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const t = e.target;
  // Controls keep their own keys: a choice all of them, a slider its
  // arrows, a button its space and Enter.
  if (t instanceof HTMLSelectElement) return;
  if (t instanceof HTMLInputElement && t.type !== 'file' && e.key !== ' ') return;
  if ((t instanceof HTMLButtonElement || t.tagName === 'SUMMARY') && (e.key === ' ' || e.key === 'Enter')) return;
  if ($('help').open) return;
  // In the pattern, ↑ and ↓ choose a row and Enter plays from it.
  if (t === $('pattern') && view && ['ArrowUp', 'ArrowDown', 'Enter'].includes(e.key)) {
    e.preventDefault();
    if (e.key === 'Enter') player.seekRow(view.order, view.cursor ?? view.row);
    else view.moveCursor(e.key === 'ArrowUp' ? -1 : 1);
    return;
  }
  if (e.key === ' ') {
    e.preventDefault();
    playPause();
  } else if (e.key === 'ArrowLeft') {
    e.preventDefault();
    player.previous();
  } else if (e.key === 'ArrowRight') {
    e.preventDefault();
    player.next();
  } else if (e.key === 't' || e.key === 'T') {
    $('reading').click();
  } else if (e.key === 'f' || e.key === 'F') {
    otherVersion();
  } else if (e.key === 's' || e.key === 'S') {
    stop();
  } else if (e.key === '?') {
    $('help').showModal();
  } else if (/^Digit[1-8]$/.test(e.code)) {
    const c = Number(e.code.slice(5)) - 1;
    if (e.shiftKey) solo(c);
    else toggleMute(c);
  }
});

if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

// The player, for the console and the browser tests.
globalThis.modtracker = { player };
