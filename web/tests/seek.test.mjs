// Seeking, in headless chromium. A state that one instance's walk hands out
// (the song worker's) and another loads (the audio worklet's) plays on with
// modhost render's values from that frame: at a seek point, between points,
// in the last part and in the echo's tail. Then the page: the time bar, a
// click on a row, → and ← (stopped too) and → at the last position, which
// never ends the song, and a total length that stays as it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSite, realModules, modhost, eightChannelModule } from './harness.mjs';

const song = realModules().find((p) => p.endsWith('ponylips.mod'));
const RATE = 44100;
const POINT = 4 * RATE; // the page's seek points with no echo
const FRAMES = 4096; // values compared after each seek

let site;
let page;
before(async () => {
  site = await openSite();
  page = site.page;
  await page.setViewportSize({ width: 1280, height: 860 });
});
after(async () => { await site?.close(); });

// The values after each seek, from a walk with seek points every `every`
// frames in one instance and the state loaded into a second one.
function seekInPage(bytes, songOptions, muted, every, frames) {
  return page.evaluate(async ({ b64, songOptions, muted, every, frames, count }) => {
    const { Engine } = await import('./engine.js');
    const module = await WebAssembly.compile(await (await fetch('page.wasm')).arrayBuffer());
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const walker = new Engine(module).open(bytes, songOptions).song;
    const player = new Engine(module).open(bytes, songOptions).song;
    walker.setMuted(muted);
    player.setMuted(muted);
    walker.walk(every);
    player.setPlan(walker.mainFrames, walker.totalFrames - walker.mainFrames);
    const out = [];
    for (const frame of frames) {
      const at = frame < 0 ? walker.totalFrames + frame : frame;
      if (!player.loadState(walker.stateAt(at))) return { error: `no state at ${at}` };
      const values = [];
      for (let left = count; left > 0;) {
        const part = player.render(Math.min(128, left));
        if (part.length === 0) break;
        values.push(...part);
        left -= part.length / 2;
      }
      out.push({ at, b64: btoa(String.fromCharCode(...new Uint8Array(Int16Array.from(values).buffer))) });
    }
    return { out, total: walker.totalFrames };
  }, { b64: Buffer.from(bytes).toString('base64'), songOptions, muted, every, frames, count: FRAMES });
}

const cases = [
  { args: [], songOptions: { rate: RATE }, muted: 0, frames: [0, 1, POINT, POINT + 777, 3 * POINT - 1, -300] },
  // With an echo: the ring is part of the state, and the tail rings out in
  // mode 0 after the song; a muted channel feeds no echo.
  {
    args: ['--echo', '6:100', '--mute', '2', '--volume', '384'],
    songOptions: { rate: RATE, echoTicks: 6, echoFeedback: 100, volume: 384 }, muted: 0b10,
    frames: [POINT + 5000, -6000, -100],
  },
];

for (const [i, c] of cases.entries()) {
  test(`a state loaded elsewhere plays on as modhost render does, options ${i + 1}`, { skip: !song }, async () => {
    const native = modhost(['render', song, '-o', '-', '-q', ...c.args]);
    assert.equal(native.status, 0);
    const r = await seekInPage(readFileSync(song), c.songOptions, c.muted, POINT, c.frames);
    assert.equal(r.error, undefined);
    assert.equal(r.total, native.stdout.length / 4, 'the plan is modhost render\'s');
    for (const { at, b64 } of r.out) {
      const got = Buffer.from(b64, 'base64');
      const want = native.stdout.subarray(4 * at, 4 * (at + FRAMES));
      assert.equal(got.length, want.length, `values after a seek to ${at}`);
      assert.ok(got.equals(want), `the values after a seek to frame ${at} are modhost render's from there`);
    }
  });
}

const where = () => page.$eval('#where', (e) => e.textContent);
const time = () => page.$eval('#time', (e) => e.textContent.split(' / '));
const order = async () => Number((await where()).match(/^order (\d+)\//)[1]);

test('the page: arrows while stopped, the time bar, a row, and → at the last position', { skip: !song }, async () => {
  await page.setInputFiles('#picker', [song]);
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  const [, total] = await time();
  const length = Number(modhost(['info', song, '--json']).stdout.toString().match(/"song_length":\s*(\d+)/)?.[1] ?? 0);

  // Stopped, → and ← move the place play starts from.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#where').textContent.startsWith('order 2/'));
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.querySelector('#where').textContent.startsWith('order 1/'));
  assert.match(await where(), /row 0$/);
  assert.notEqual((await time())[0], '0:00.000');

  // The time bar: stopped, it moves the place; playing, the song plays from it.
  const target = 30 * RATE;
  await page.$eval('#seek', (e, v) => { e.value = String(v); e.dispatchEvent(new Event('change')); }, target);
  await page.waitForFunction(() => document.querySelector('#time').textContent.startsWith('0:30.000'));
  await page.click('#play');
  await page.waitForFunction(() => {
    const [now] = document.querySelector('#time').textContent.split(' / ');
    return now > '0:30.000' && now < '0:32';
  });

  // A click on a row plays from it.
  const shownOrder = await order();
  await page.click('#pattern .row[data-row="48"]');
  await page.waitForFunction((o) => {
    const w = document.querySelector('#where').textContent;
    return w.startsWith(`order ${o}/`) && Number(w.split('row ')[1]) >= 48;
  }, shownOrder);

  // → never ends the song: at the last position it plays on.
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowRight');
  await page.waitForTimeout(300);
  const last = await order();
  if (length) assert.equal(last, length - 1, 'the last order position');
  const before = (await time())[0];
  await page.keyboard.press('ArrowRight');
  await page.waitForTimeout(400);
  assert.equal(await order(), last);
  assert.ok((await time())[0] > before, 'it plays on');
  assert.ok(await page.$eval('#play', (b) => b.textContent.includes('Pause')));
  assert.equal((await time())[1], total, 'the total length stays as it was');
  await page.click('#stop');
  assert.deepEqual(site.errors, []);
});

test('at the end: the song loops, or the next one plays; a new echo plays on from where it was', { skip: !song }, async () => {
  const eight = join(mkdtempSync(join(tmpdir(), 'modtracker-web-')), 'eight.mod');
  writeFileSync(eight, eightChannelModule());
  await page.setInputFiles('#picker', [eight]);
  await page.click('#songs li:last-child button');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  const end = Number(await page.$eval('#seek', (e) => e.max));
  const nearEnd = async () => {
    await page.$eval('#seek', (e, v) => { e.value = String(v); e.dispatchEvent(new Event('change')); }, end - RATE / 4);
  };
  await page.selectOption('#at-end', 'loop');
  await nearEnd();
  await page.click('#play');
  await page.waitForFunction(() => document.querySelector('#time').textContent.startsWith('0:00.'));
  assert.ok(await page.$eval('#play', (b) => b.textContent.includes('Pause')), 'it plays on from the start');

  // A new echo: a new layout, and the song plays on from where it was.
  await page.$eval('#seek', (e, v) => { e.value = String(v); e.dispatchEvent(new Event('change')); }, 3 * RATE);
  await page.waitForFunction(() => document.querySelector('#time').textContent.startsWith('0:03.'));
  await page.selectOption('#echo', '6:100');
  await page.waitForTimeout(500);
  const [now] = await time();
  assert.ok(now >= '0:03.' && now < '0:05', `after the new echo it plays at ${now}`);
  await page.selectOption('#echo', '0:0');

  // The next song: the one listed after it (the song opened again, below it).
  await page.selectOption('#at-end', 'next');
  await page.setInputFiles('#picker', [song]);
  await page.click('#songs li:nth-last-child(2) button');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  await nearEnd();
  await page.click('#play');
  await page.waitForFunction(() => document.querySelector('#songs li.current')?.textContent.includes('ponylips.mod') &&
    document.querySelector('#play').textContent.includes('Pause'), null, { timeout: 10000 });
  await page.click('#stop');
  await page.selectOption('#at-end', 'stop');
  assert.deepEqual(site.errors, []);
});
