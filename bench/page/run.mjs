// The page in headless chromium, a short song beside a long one: the time
// from a drop (the file input) to the first sound, the longest task of the
// page's thread in that time and during seeks, what a seek costs the audio
// thread (one state loaded) beside what a move cost it before (a walk of
// the whole plan), and how long a seek takes to be heard.
//
//   cmake --workflow --preset web        (or scripts/web --build)
//   node bench/page/run.mjs [RUNS]       (RUNS: turns of each song, default 7)
//
// MODTRACKER_SITE (default build/web/site) is the site measured. The songs
// are made here: 4 channels, one pattern of notes on every 4th row, at
// speed 6 for 1 order position (7.68 s) and at speed 11 for 124 positions
// (29:05.9).

import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join, resolve } from 'node:path';

process.env.MODTRACKER_SITE ??= resolve(new URL('../../build/web/site', import.meta.url).pathname);
const { openSite } = await import('../../web/tests/harness.mjs');
const runs = Number(process.argv[2] ?? 7);

function song(title, orders, speed) {
  const header = Buffer.alloc(1084);
  header.write(title, 0, 'latin1');
  header.write('square', 20, 'latin1');
  header.writeUInt16BE(500, 42);
  header[45] = 48;
  header.writeUInt16BE(0, 46);
  header.writeUInt16BE(500, 48);
  for (let i = 1; i < 31; i++) header.writeUInt16BE(1, 20 + 30 * i + 28);
  header[950] = orders;
  header[951] = 127;
  header.write('M.K.', 1080, 'latin1');
  const pattern = Buffer.alloc(64 * 4 * 4);
  const periods = [428, 381, 339, 320, 285, 254, 226, 214];
  for (let row = 0; row < 64; row += 4) {
    for (let c = 0; c < 4; c++) {
      const at = (row * 4 + c) * 4;
      pattern.writeUInt16BE(periods[(row / 4 + 2 * c) % 8], at);
      pattern[at + 2] = 0x10;
    }
  }
  pattern[2] = 0x1f; // sample 1, command F: the speed
  pattern[3] = speed;
  const sample = Buffer.alloc(1000);
  for (let i = 0; i < sample.length; i++) sample[i] = (i % 40 < 20 ? 50 : -50) & 0xff;
  return Buffer.concat([header, pattern, sample]);
}

const dir = mkdtempSync(join(tmpdir(), 'modtracker-bench-'));
const songs = {
  short: join(dir, 'short.mod'),
  long: join(dir, 'long.mod'),
};
writeFileSync(songs.short, song('seven seconds', 1, 6));
writeFileSync(songs.long, song('twenty-nine minutes', 124, 11));

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const max = (v) => Math.max(...v);
const ms = (v) => `${v.toFixed(1)} ms`;

// Tasks of the page's thread longer than 50 ms (the browser's long tasks)
// and, for shorter ones, the longest frame gap seen by requestAnimationFrame.
const watch = () => {
  globalThis.longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) globalThis.longest = Math.max(globalThis.longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
  globalThis.gap = 0;
  let last = performance.now();
  const frame = (t) => {
    globalThis.gap = Math.max(globalThis.gap, t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};

// From the file input to the first sound, as this side sees it: the file
// given, play clicked as soon as the player shows, until the page's clock
// moves (the same for an older page); and the page's own marks, where it
// has them (from its reading of the files to the first status of sound).
async function firstSound(site, path) {
  const { page } = site;
  await page.reload();
  await page.evaluate(watch);
  const start = Date.now();
  await page.setInputFiles('#picker', [path]);
  await page.waitForSelector('#player:not([hidden])');
  await page.click('#play');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.startsWith('0:00.000'), null,
    { timeout: 300000, polling: 1 });
  const wall = Date.now() - start;
  await page.waitForTimeout(300);
  return page.evaluate((wall) => {
    const mark = (name) => performance.getEntriesByName(name)[0]?.startTime;
    const marked = mark('first-sound') !== undefined;
    return { sound: wall, marked: marked ? mark('first-sound') - mark('drop') : null, longest: globalThis.longest, gap: globalThis.gap };
  }, wall);
}

async function seeks(site) {
  const { page } = site;
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'), null, { timeout: 120000 });
  await page.evaluate(() => { globalThis.longest = 0; globalThis.gap = 0; });
  const heard = [];
  for (let i = 0; i < 20; i++) {
    const total = Number(await page.$eval('#seek', (e) => e.max));
    const frame = Math.floor(((i * 7919) % 1000) / 1000 * total);
    heard.push(await page.evaluate(async (f) => {
      const { player } = globalThis.modtracker;
      const t = performance.now();
      await player.seek(f);
      return performance.now() - t;
    }, frame));
  }
  await page.waitForTimeout(200);
  const thread = await page.evaluate(() => ({ longest: globalThis.longest, gap: globalThis.gap }));
  return { heard, ...thread };
}

// F in play between the long song and its fix: from the click until the
// other stands at its row and sounds (the page's measure), and the longest
// silence heard meanwhile, recorded from the readings' gains.
async function fSwitches(site) {
  const { page } = site;
  await page.click('#fix');
  await page.waitForFunction(() => document.querySelector('#songs li.current')?.textContent.includes('fixed'));
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'), null, { timeout: 120000 });
  await page.evaluate(async () => {
    const { player } = globalThis.modtracker;
    await player.ensureContext();
    const source = `registerProcessor('recorder', class extends AudioWorkletProcessor {
      process([input]) { if (input.length) this.port.postMessage(input[0].slice()); return true; }
    });`;
    await player.context.audioWorklet.addModule(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const recorder = new AudioWorkletNode(player.context, 'recorder', { numberOfInputs: 1, numberOfOutputs: 1 });
    globalThis.silence = { run: 0, longest: 0 };
    recorder.port.onmessage = (e) => {
      for (const v of e.data) {
        globalThis.silence.run = v === 0 ? globalThis.silence.run + 1 : 0;
        globalThis.silence.longest = Math.max(globalThis.silence.longest, globalThis.silence.run);
      }
    };
    for (const gain of Object.values(player.gains)) gain.connect(recorder);
    recorder.connect(player.context.destination);
  });
  await page.evaluate(() => globalThis.modtracker.player.seek(600 * 44100));
  await page.click('#play');
  await page.waitForTimeout(500);
  const switches = [];
  for (let i = 0; i < 6; i++) {
    switches.push(await page.evaluate(async () => {
      const { player } = globalThis.modtracker;
      globalThis.silence.longest = 0;
      const before = player.song;
      const t = performance.now();
      document.querySelector('#other-version').click();
      await new Promise((resolve) => {
        const poll = () => (player.song !== before && player.node && player.pending === null && player.last.done > 0 ? resolve() : setTimeout(poll, 1));
        poll();
      });
      const took = performance.now() - t;
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { took, silent: globalThis.silence.longest / 44.1 };
    }));
  }
  await page.click('#stop');
  return switches;
}

// The audio thread's share of a seek, timed with the same code on the
// page's thread: one state loaded (now), against one walk of the plan from
// the position moved to (what a move made the worklet do before).
async function audioThread(site, path) {
  const { readFileSync } = await import('node:fs');
  return site.page.evaluate(async (b64) => {
    const { Engine } = await import('./engine.js');
    const module = await WebAssembly.compile(await (await fetch('page.wasm')).arrayBuffer());
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const walker = new Engine(module).open(bytes, { rate: 44100 }).song;
    const player = new Engine(module).open(bytes, { rate: 44100 }).song;
    let t = performance.now();
    walker.walk(4 * 44100);
    const walk = performance.now() - t;
    const loads = [];
    for (let i = 0; i < 50; i++) {
      const state = walker.stateAt(Math.floor(((i * 7919) % 1000) / 1000 * (walker.totalFrames - 1)));
      t = performance.now();
      player.loadState(state);
      loads.push(performance.now() - t);
    }
    t = performance.now();
    player.findPlan();
    const plan = performance.now() - t;
    return { walk, loads, plan, stateBytes: walker.stateAt(0).length };
  }, readFileSync(path).toString('base64'));
}

const site = await openSite();
const results = { short: [], long: [] };
for (let i = 0; i < runs; i++) {
  for (const name of ['short', 'long']) results[name].push(await firstSound(site, songs[name]));
}
const current = await site.page.evaluate(() => Boolean(globalThis.modtracker));
const seek = current ? await seeks(site) : null;
const audio = current ? await audioThread(site, songs.long) : null;
const hasFix = current && await site.page.evaluate(() => Boolean(document.querySelector('#other-version')));
const switches = hasFix ? await fSwitches(site) : null;
await site.close();

console.log(`processor: ${cpus()[0].model}, ${runs} runs of each, medians`);
for (const name of ['short', 'long']) {
  const r = results[name];
  const marked = r[0].marked === null ? '' : ` (the page's marks: ${ms(median(r.map((x) => x.marked)))})`;
  console.log(`${name}: drop to first sound ${ms(median(r.map((x) => x.sound)))}${marked} (max ${ms(max(r.map((x) => x.sound)))}), ` +
    `longest task ${ms(max(r.map((x) => x.longest)))}, longest frame gap ${ms(max(r.map((x) => x.gap)))}`);
}
console.log(`long/short first sound: ${(median(results.long.map((x) => x.sound)) / median(results.short.map((x) => x.sound))).toFixed(2)}`);
if (!current) process.exit(0);
console.log(`seeks in the long song (20): heard after ${ms(median(seek.heard))} median, ${ms(max(seek.heard))} max; ` +
  `page's thread: longest task ${ms(seek.longest)}, longest frame gap ${ms(seek.gap)}`);
console.log(`audio thread per seek: state of ${audio.stateBytes} bytes loaded in ${ms(median(audio.loads))} median, ${ms(max(audio.loads))} max ` +
  `(one quantum is 2.9 ms); a plan walk as a move made before: ${ms(audio.plan)}; the worker's walk with seek points: ${ms(audio.walk)}`);
if (switches) {
  console.log(`F in play (6 switches, the long song and its fix): the other in place after ${ms(median(switches.map((x) => x.took)))} median, ` +
    `${ms(max(switches.map((x) => x.took)))} max; longest silence heard ${ms(max(switches.map((x) => x.silent)))}`);
}
