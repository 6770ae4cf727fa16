// The page: open songs, play one through the audio worklet, show its
// pattern as it plays. Everything runs here; nothing is sent anywhere.

import { Engine } from './engine.js';
import { PatternView } from './pattern-view.js';
import { renderOffline } from './offline.js';
import { wavFile } from './wav.js';

const RATE = 44100; // the live AudioContext runs at the rate the engine renders
const $ = (id) => document.getElementById(id);

const { module, engine } = await Engine.load();

// Every opened file: { name, bytes, song } or { name, error }.
const entries = [];
let current = null; // the entry shown in the player
let view = null;
let muted = 0;

// Playback: one AudioContext, one worklet node per start.
let context = null;
let node = null;
let playing = false; // sound is running (not paused, not stopped)
let status = { order: 0, row: 0, played: 0, done: 0, total: 0, meters: [] };

function minutes(frames) {
  const seconds = frames / RATE;
  const m = Math.floor(seconds / 60);
  return `${m}:${(seconds - 60 * m).toFixed(3).padStart(6, '0')}`;
}

// ---- opening

async function openFiles(files) {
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
    if (entry.song && !current) choose(entry);
  }
  listSongs();
}

function listSongs() {
  const list = $('songs');
  list.replaceChildren();
  for (const entry of entries) {
    const item = document.createElement('li');
    if (entry.error) {
      item.className = 'unreadable';
      item.textContent = `${entry.name}: ${entry.error}`;
    } else {
      const s = entry.song;
      item.className = entry === current ? 'song current' : 'song';
      item.innerHTML = '<span class="name"></span><span class="file"></span><span class="length"></span>';
      item.querySelector('.name').textContent = s.title || '(no title)';
      item.querySelector('.file').textContent =
        `${entry.name} · ${s.isDatabase ? 'song database' : 'module'} · ${s.channels} channels` +
        (entry.fixedFrom ? ` · fixed from ${entry.fixedFrom.name}` : '');
      if (entry.fixedFrom) item.classList.add('fixed');
      item.querySelector('.length').textContent = minutes(s.totalFrames);
      item.addEventListener('click', () => choose(entry));
    }
    list.append(item);
  }
}

function choose(entry) {
  stop();
  current = entry;
  muted = 0;
  const s = entry.song;
  $('player').hidden = false;
  $('title').textContent = s.title || entry.name;
  $('download-database').hidden = s.isDatabase;
  $('download-module').hidden = !s.isDatabase;
  view = new PatternView($('pattern'), $('channels'), s, {
    onMute: (c) => toggleMute(c),
    onSolo: (c) => solo(c),
  });
  status = { order: 0, row: 0, played: 0, done: 0, total: s.totalFrames, meters: [] };
  show();
  listSongs();
  $('fix').hidden = Boolean(entry.fixedFrom);
  $('download-fixed').hidden = !entry.fixedFrom;
  showMends(entry.fix);
  setTimeout(() => check(entry), 0);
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
  }
  if (entry.song) choose(entry);
  else listSongs();
}

function showMends(result) {
  $('fixed').hidden = !result;
  if (!result) return;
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

// The check's findings in modhost check's words, their cells marked in the
// pattern view; a click on one shows its first cell's row.
function check(entry) {
  if (entry !== current) return;
  const report = engine.check(entry.bytes, songOptions(), muted);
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
    item.textContent = f.text;
    if (f.cells.length > 0) {
      item.classList.add('placed');
      item.title = 'Show its row';
      item.addEventListener('click', () => showCell(f.cells[0]));
    }
    for (const c of f.cells) marks.push({ pattern: c.pattern, row: c.row, channel: c.channel - 1, text: f.text });
    list.append(item);
  }
  view?.mark(marks);
  view?.show(status.order, status.row, []);
}

// Shows a finding's cell: its order position and row in the pattern view,
// the song paused if it plays.
async function showCell(cell) {
  if (playing) await playPause();
  status = { ...status, order: cell.order, row: cell.row };
  show();
  view?.flash(cell.row, cell.channel - 1);
}

// ---- playing

function songOptions(startOrder = 0) {
  const [echoTicks, echoFeedback] = $('echo').value.split(':').map(Number);
  return { rate: RATE, echoTicks, echoFeedback, volume: Number($('volume').value), startOrder };
}

async function start(startOrder = 0) {
  if (!current) return;
  if (!context) {
    context = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
    await context.audioWorklet.addModule('player-worklet.js');
  }
  disconnect();
  node = new AudioWorkletNode(context, 'song-player', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { module, bytes: current.bytes.slice().buffer, songOptions: songOptions(startOrder), muted },
  });
  node.port.onmessage = (e) => {
    // Paused, the view stays where the song stopped or where a finding put it.
    if (e.data.status && playing) {
      status = e.data.status;
      show();
    }
    if (e.data.ended) stop();
    if (e.data.error) console.warn(e.data.error);
  };
  node.connect(context.destination);
  await context.resume();
  playing = true;
  show();
}

function disconnect() {
  if (!node) return;
  node.port.onmessage = null;
  node.disconnect();
  node = null;
}

async function playPause() {
  if (!current) return;
  if (!node) return start();
  if (playing) await context.suspend();
  else await context.resume();
  playing = !playing;
  show();
}

function stop() {
  disconnect();
  playing = false;
  if (current) status = { order: 0, row: 0, played: 0, done: 0, total: current.song.totalFrames, meters: [] };
  show();
}

function move(step) {
  if (node) node.port.postMessage({ move: step });
}

function sendMuted() {
  if (node) node.port.postMessage({ muted });
  view?.setMuted(muted);
}

function toggleMute(c) {
  if (!current || c >= current.song.channels) return;
  muted ^= 1 << c;
  sendMuted();
}

// Solo: only this channel sounds; solo on the one soloed brings all back.
function solo(c) {
  if (!current || c >= current.song.channels) return;
  const all = (1 << current.song.channels) - 1;
  const only = all & ~(1 << c);
  muted = muted === only ? 0 : only;
  sendMuted();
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
  const r = await renderOffline(module, current.bytes, songOptions(), muted);
  $('download-note').textContent = '';
  if (r.error) {
    $('download-note').textContent = r.error;
    return;
  }
  download(wavFile(r.values, RATE), renamed(current.name, '.wav'));
}

// mod2pdb's name for a module's database: the name up to its first ".", then ".PDB".
function databaseName(name) {
  return name.split('.')[0] + '.PDB';
}

function downloadConverted() {
  if (!current) return;
  const r = current.song.isDatabase ? engine.toModule(current.bytes) : engine.toDatabase(current.bytes, current.name);
  if (r.error) {
    $('download-note').textContent = `${current.name}: ${r.error}`;
    return;
  }
  const name = current.song.isDatabase ? r.name || renamed(current.name, '.mod') : databaseName(current.name);
  download(new Blob([r.bytes], { type: 'application/octet-stream' }), name);
}

// ---- showing

function show() {
  $('play').textContent = playing ? '❚❚ Pause' : '▶ Play';
  if (!current) return;
  const s = current.song;
  $('where').textContent = `order ${status.order}/${s.length} · pattern ${s.patternAt(status.order)} · row ${status.row}`;
  $('time').textContent = `${minutes(status.played)} / ${minutes(status.total - status.done + status.played)}`;
  view?.show(status.order, status.row, node ? status.meters : []);
  view?.setMuted(muted);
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

// A button keeps no focus, so that space stays the page's play and pause.
for (const button of document.querySelectorAll('button')) button.addEventListener('click', () => button.blur());
$('play').addEventListener('click', playPause);
$('stop').addEventListener('click', stop);
$('download-wav').addEventListener('click', downloadWav);
$('fix').addEventListener('click', fix);
$('download-fixed').addEventListener('click', () => {
  if (current?.fixedFrom) download(new Blob([current.bytes], { type: 'application/octet-stream' }), current.name);
});
$('download-database').addEventListener('click', downloadConverted);
$('download-module').addEventListener('click', downloadConverted);
$('previous').addEventListener('click', () => move(-1));
$('next').addEventListener('click', () => move(1));
$('volume').addEventListener('input', () => {
  $('volume-value').textContent = $('volume').value;
  if (node) node.port.postMessage({ volume: Number($('volume').value) });
});
// A new echo needs a new layout (its ring): play on from the order position
// that sounds now.
$('echo').addEventListener('change', () => {
  if (node) start(status.order);
  if (current) check(current);
});

document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) {
    if (e.key !== ' ') return;
  }
  if (e.key === ' ') {
    e.preventDefault();
    playPause();
  } else if (e.key === 'ArrowLeft') {
    e.preventDefault();
    move(-1);
  } else if (e.key === 'ArrowRight') {
    e.preventDefault();
    move(1);
  } else if (/^Digit[1-8]$/.test(e.code)) {
    const c = Number(e.code.slice(5)) - 1;
    if (e.shiftKey) solo(c);
    else toggleMute(c);
  }
});
