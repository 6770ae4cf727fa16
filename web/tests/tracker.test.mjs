// The two readings, in headless chromium with a live AudioContext: what the
// page sounds is recorded from its readings' gains. Heard as a tracker, it
// is libopenmpt's values (npm's chiptune3 build, dither off) as node renders
// the same file; switched back with T, the engine's values, as modhost
// render has them, from the place the tracker had reached.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSite, realModules, modhost, trackerRender, mod2pdb, pdb2mod } from './harness.mjs';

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

// The page's volume and muted channels reach the tracker's reading as
// libopenmpt's render gain and channel mutes: node's render with the same
// settings has the same values, before and after a channel is unmuted in
// play; its meters move while it plays and fall to zero on stop.
test('the tracker plays with the page\'s volume and muted channels, its meters moving', { skip: !song }, async () => {
  const other = realModules().find((p) => p.endsWith('ode2ptk.mod'));
  const bytes = readFileSync(other);
  await page.click('#stop');
  await page.$eval('#volume', (e) => { e.value = '128'; e.dispatchEvent(new Event('input')); });
  await page.locator('#pattern .mute').nth(1).click();
  assert.equal(await page.evaluate(() => globalThis.modtracker.player.heard), 'tracker');
  await take();
  await page.click('#play');
  await page.waitForTimeout(1500);
  const widths = await page.$$eval('#pattern .meter > div', (bars) => bars.map((b) => parseFloat(b.style.width)));
  await page.locator('#pattern .mute').nth(1).click();
  await page.waitForTimeout(1200);
  const heard = await take();
  await page.click('#stop');
  assert.ok(widths.some((w) => w > 0), `the tracker's meters move: ${widths}`);
  assert.deepEqual(await page.$$eval('#pattern .meter > div', (bars) => bars.map((b) => b.style.width)),
    ['0%', '0%', '0%', '0%'], 'the meters fall to zero on stop');

  const mutedRender = await trackerRender(bytes, RATE, 4 * RATE, { volume: 128, muted: 0b10 });
  const openRender = await trackerRender(bytes, RATE, 4 * RATE, { volume: 128 });
  const start = firstSound(heard);
  const from = firstSound(mutedRender);
  const recorded = (heard.length - start) / 2;
  assert.ok(recorded > 2.4 * RATE, `${recorded} frames recorded`);
  const same = (want, at, frames) => Buffer.from(heard.buffer, 2 * (start + 2 * at), 4 * frames)
    .equals(Buffer.from(want.buffer, 2 * (from + 2 * at), 4 * frames));
  assert.ok(!same(openRender, 0, RATE), 'the muted channel is not heard');
  assert.ok(same(mutedRender, 0, RATE), 'at volume 128 with channel 2 muted: libopenmpt\'s values');
  assert.ok(same(openRender, recorded - RATE / 2, RATE / 2), 'channel 2 unmuted in play: heard within a second');
  await page.$eval('#volume', (e) => { e.value = '256'; e.dispatchEvent(new Event('input')); });
  assert.deepEqual(site.errors, []);
});

// Heard as the tracker, play from a row within the song: the seek to it
// starts the tracker there once more, and play is still play.
test('the tracker plays from a row chosen while stopped', { skip: !song }, async () => {
  await page.click('#stop');
  const from = await page.evaluate(async () => {
    const { player } = globalThis.modtracker;
    await player.seek(5 * 44100);
    return player.positionAt(5 * 44100);
  });
  await page.click('#play');
  await page.waitForFunction(() => document.querySelector('#play').getAttribute('aria-label') === 'Pause', null, { timeout: 3000 });
  await page.waitForTimeout(200);
  const where = await page.evaluate(() => globalThis.modtracker.player.trackerLast);
  assert.ok(where && where.order === from.order && where.row >= from.row,
    `the tracker plays on from order ${from.order} row ${from.row}: ${JSON.stringify(where)}`);
  await page.click('#stop');
});

// The longest run of frames at zero in interleaved values.
function longestSilence(values) {
  let run = 0;
  let longest = 0;
  for (let i = 0; i < values.length; i += 2) {
    run = values[i] === 0 && values[i + 1] === 0 ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  return longest;
}

// F while a song plays, in either reading (and T between them): the fix's
// plan was walked when the fix was made, and the song sounds until the
// other stands at its row, so not one quantum is silent; the handheld then
// plays on with modhost render's values.
test('F in play switches between a song and its fix without a gap', { skip: !song }, async () => {
  const other = realModules().find((p) => p.endsWith('ode2ptk.mod'));
  const reading = (r) => page.waitForFunction((t) => document.querySelector('#reading').getAttribute('aria-pressed') === t, String(r === 'tracker'));
  if (await page.evaluate(() => globalThis.modtracker.player.heard) === 'tracker') await page.keyboard.press('t');
  await reading('handheld');
  await page.click('#fix');
  await page.waitForFunction(() => document.querySelector('#songs li.current')?.textContent.includes('ode2ptk.fixed.mod'));
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  await page.evaluate(() => globalThis.modtracker.player.seekRow(1, 0));
  await page.click('#play');
  await page.waitForTimeout(700);
  const native = new Int16Array(modhost(['render', other, '-o', '-', '-q']).stdout.buffer.slice(0));
  for (const heard of ['handheld', 'tracker']) {
    if (heard === 'tracker') {
      await take();
      await page.keyboard.press('t');
      await reading('tracker');
      await page.waitForTimeout(300);
      const across = longestSilence(await take());
      assert.ok(across < 128, `T: at most ${across} frames silent`);
    }
    for (const [to, name] of [['original', 'ode2ptk.mod ·'], ['fixed', 'ode2ptk.fixed.mod']]) {
      await take();
      await page.keyboard.press('f');
      await page.waitForFunction((n) => document.querySelector('#songs li.current')?.textContent.includes(n), name);
      await page.waitForTimeout(700);
      const values = await take();
      assert.ok(values.length > 2 * RATE / 2, `${values.length / 2} frames recorded`);
      const silent = longestSilence(values);
      assert.ok(silent < 128, `${heard}, to the ${to}: at most ${silent} frames silent`);
      const tail = values.subarray(values.length - RATE / 2);
      if (heard === 'handheld' && to === 'original') assert.ok(findIn(native, tail) >= 0, 'the original plays on with modhost render\'s values');
    }
  }
  // Twice at once: the second overtakes the first, and play goes on.
  await take();
  await page.keyboard.press('f');
  await page.keyboard.press('f');
  await page.waitForTimeout(700);
  const values = await take();
  assert.ok(longestSilence(values) < 128, `F twice: at most ${longestSilence(values)} frames silent`);
  assert.ok(await page.evaluate(() => globalThis.modtracker.player.playing), 'it plays on');
  assert.ok((await page.$eval('#songs li.current', (e) => e.textContent)).includes('ode2ptk.fixed.mod'));
  await page.click('#stop');
  assert.deepEqual(site.errors, []);
});

// A song database heard as the tracker: libopenmpt reads the module it
// holds, as pdb2mod gives it back.
test('a song database heard as the tracker plays the module it holds', { skip: !song }, async () => {
  const database = mod2pdb(song, 'PONYLIPS.MOD');
  const path = join(mkdtempSync(join(tmpdir(), 'modtracker-web-')), 'PONYLIPS.PDB');
  writeFileSync(path, database);
  await page.setInputFiles('#picker', [path]);
  await page.click('#songs li:last-child button');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  if (await page.evaluate(() => globalThis.modtracker.player.heard) === 'handheld') await page.keyboard.press('t');
  await page.waitForFunction(() => document.querySelector('#reading').getAttribute('aria-pressed') === 'true');
  await take();
  await page.click('#play');
  await page.waitForTimeout(1500);
  const heard = await take();
  await page.click('#stop');
  const expected = await trackerRender(pdb2mod(database).bytes, RATE, 2 * RATE);
  const start = firstSound(heard);
  const from = firstSound(expected);
  const frames = Math.min(RATE / 2, (heard.length - start) / 2);
  assert.ok(start >= 0 && frames > RATE / 4, `${frames} frames recorded`);
  assert.ok(Buffer.from(heard.buffer, 2 * start, 4 * frames).equals(Buffer.from(expected.buffer, 2 * from, 4 * frames)),
    'the tracker plays the module the database holds');
  assert.deepEqual(site.errors, []);
});
