// The two readings, in headless chromium with a live AudioContext: what the
// page sounds is recorded from its readings' gains. Heard as a tracker, it
// is libopenmpt's values (npm's chiptune3 build, dither off) as node renders
// the same file; switched back with T, the engine's values, as modhost
// render has them, from the place the tracker had reached.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openSite, realModules, modhost, trackerRender } from './harness.mjs';

const song = realModules().find((p) => p.endsWith('ponylips.mod'));
const RATE = 44100;

let site;
let page;
before(async () => {
  site = await openSite();
  page = site.page;
});
after(async () => { await site?.close(); });

// Starts recording the sum of both readings' gains (as the speakers get it).
function startRecording() {
  return page.evaluate(async () => {
    const { player } = globalThis.modtracker;
    await player.ensureContext();
    const source = `registerProcessor('recorder', class extends AudioWorkletProcessor {
      process([input]) { if (input.length) this.port.postMessage([input[0].slice(), (input[1] || input[0]).slice()]); return true; }
    });`;
    await player.context.audioWorklet.addModule(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const recorder = new AudioWorkletNode(player.context, 'recorder', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 2, channelCountMode: 'explicit' });
    globalThis.recorded = [];
    recorder.port.onmessage = (e) => globalThis.recorded.push(e.data);
    for (const gain of Object.values(player.gains)) gain.connect(recorder);
    recorder.connect(player.context.destination);
  });
}

// What was recorded since the last take, as 16-bit interleaved values.
async function take() {
  const values = await page.evaluate(() => {
    const out = [];
    for (const [l, r] of globalThis.recorded.splice(0)) {
      for (let i = 0; i < l.length; i++) out.push(Math.round(l[i] * 32768), Math.round(r[i] * 32768));
    }
    return out;
  });
  return Int16Array.from(values);
}

const firstSound = (v) => v.findIndex((x) => x !== 0) & ~1;

// The interleaved frame at which needle's first frames stand in haystack.
function findIn(haystack, needle, frames = 64) {
  outer: for (let at = 0; at + 2 * frames <= haystack.length; at += 2) {
    for (let i = 0; i < 2 * frames; i++) if (haystack[at + i] !== needle[i]) continue outer;
    return at;
  }
  return -1;
}

test('T switches to the tracker\'s reading and back, each sounding its own values at the same place', { skip: !song }, async () => {
  await page.setInputFiles('#picker', [song]);
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  await startRecording();
  // Stopped, T chooses the tracker's reading; play starts it from the start.
  await page.keyboard.press('t');
  await page.waitForFunction(() => document.querySelector('#reading').getAttribute('aria-pressed') === 'true');
  await take();
  await page.click('#play');
  await page.waitForTimeout(2500);
  const heard = await take();
  const start = firstSound(heard);
  assert.ok(start >= 0, 'the tracker sounds');
  const frames = (heard.length - start) / 2 - 4096;
  assert.ok(frames > RATE, `${frames} frames recorded`);
  const expected = await trackerRender(readFileSync(song), RATE, 3 * RATE);
  const from = firstSound(expected);
  const got = heard.subarray(start, start + 2 * frames);
  const want = expected.subarray(from, from + 2 * frames);
  const differ = got.findIndex((v, i) => v !== want[i]);
  assert.equal(differ, -1, `the tracker's values are libopenmpt's (first difference at value ${differ})`);

  // Back to the handheld: after the crossfade, modhost render's values, from
  // the row the tracker had reached (as the handheld plays that row).
  const place = await page.evaluate(() => {
    const { player } = globalThis.modtracker;
    const { order, row } = player.trackerLast;
    return { order, row, frame: player.timeline.frameOf(order, row, 0) };
  });
  await page.keyboard.press('t');
  await page.waitForFunction(() => document.querySelector('#reading').getAttribute('aria-pressed') === 'false');
  await page.waitForTimeout(100);
  await take();
  await page.waitForTimeout(800);
  const engine = await take();
  const native = new Int16Array(modhost(['render', song, '-o', '-', '-q']).stdout.buffer.slice(0));
  const sounding = firstSound(engine);
  const at = findIn(native, engine.subarray(sounding));
  assert.ok(at >= 0, 'the handheld\'s values are modhost render\'s');
  const n = Math.min(engine.length - sounding, native.length - at);
  assert.ok(n > RATE / 2, `${n / 2} frames recorded`);
  assert.ok(Buffer.from(engine.buffer, 2 * sounding, 2 * n).equals(Buffer.from(native.buffer, 2 * at, 2 * n)),
    'the handheld plays on with modhost render\'s values');
  // What was recorded began at most a second after the row the tracker was on.
  const late = (at / 2 - place.frame) / RATE;
  assert.ok(place.frame > 0 && late >= 0 && late < 1, `the handheld took up order ${place.order} row ${place.row} ${late} s late`);
  await page.click('#stop');
  assert.deepEqual(site.errors, []);
});

test('another song chosen while the tracker is heard: the tracker plays that one', { skip: !song }, async () => {
  const other = realModules().find((p) => p.endsWith('ode2ptk.mod'));
  await page.keyboard.press('t');
  await page.waitForFunction(() => document.querySelector('#reading').getAttribute('aria-pressed') === 'true');
  await page.setInputFiles('#picker', [other]);
  await page.click('#songs li:last-child button');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  await take();
  await page.click('#play');
  await page.waitForTimeout(1500);
  const heard = await take();
  const expected = await trackerRender(readFileSync(other), RATE, 2 * RATE);
  const start = firstSound(heard);
  const from = firstSound(expected);
  const frames = Math.min(RATE / 2, (heard.length - start) / 2);
  assert.ok(frames > RATE / 4, `${frames} frames recorded`);
  assert.ok(Buffer.from(heard.buffer, 2 * start, 4 * frames).equals(Buffer.from(expected.buffer, 2 * from, 4 * frames)),
    'the tracker plays the song now chosen');
  await page.click('#stop');
});
