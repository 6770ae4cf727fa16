// The page's layout and access, in headless chromium: the empty page shows
// only the drop area; 8 channels fit at 1280 px with each head over its
// column; at 390 px the list folds away and the pattern shows 4 channels,
// the rest a swipe away; meters fall to zero on stop; a long list scrolls in
// its own pane; every control is reached by Tab, mute and solo say whether
// they are pressed, ? opens the keys; axe-core finds no serious or critical
// violation. Screenshots go to the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openSite, realModules, eightChannelModule, buildDir } from './harness.mjs';

const song = realModules().find((p) => p.endsWith('ponylips.mod'));
const axePath = fileURLToPath(new URL('../node_modules/axe-core/axe.min.js', import.meta.url));
let site;
let page;
let dir;
let eight;

before(async () => {
  site = await openSite();
  page = site.page;
  await page.setViewportSize({ width: 1280, height: 860 });
  dir = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
  eight = join(dir, 'eight.mod');
  writeFileSync(eight, eightChannelModule());
});
after(async () => { await site?.close(); });

// axe-core's serious and critical violations: [ "rule: target, ..." ].
async function violations() {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// How far each channel's head is off its column (left and right edges).
const headsOff = () => page.evaluate(() => {
  const heads = [...document.querySelectorAll('#pattern .heads .channel')].map((h) => h.getBoundingClientRect());
  const cells = [...document.querySelector('#pattern .row').children].slice(1).map((c) => c.getBoundingClientRect());
  return Math.max(...heads.map((h, c) => Math.max(Math.abs(h.left - cells[c].left), Math.abs(h.right - cells[c].right))));
});

const visible = (selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
});

test('the empty page shows only the drop area, and axe finds nothing serious', async () => {
  assert.ok(await visible('#drop'));
  assert.equal(await page.$eval('#player', (e) => e.hidden && getComputedStyle(e).display), 'none');
  assert.ok(!(await visible('#songs')), 'no empty list');
  assert.deepEqual(await violations(), []);
  await page.screenshot({ path: join(buildDir, 'page-empty.png') });
});

test('Tab reaches the file input first and every control after it; focus is visible', async () => {
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'picker');
  const outline = await page.$eval('label.open', (e) => getComputedStyle(e).outlineStyle);
  assert.notEqual(outline, 'none', 'the label shows the input\'s focus');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'help-open');
  await page.keyboard.press('?');
  assert.ok(await page.$eval('#help', (d) => d.open), '? opens the keys');
  await page.keyboard.press('Escape');
  assert.ok(!(await page.$eval('#help', (d) => d.open)));
});

test('8 channels at 1280 px: no sideways scroll, each head within 2 px of its column', async () => {
  await page.setInputFiles('#picker', [eight]);
  await page.waitForFunction(() => document.querySelectorAll('#pattern .heads .channel').length === 8);
  const r = await page.evaluate(() => {
    const heads = [...document.querySelectorAll('#pattern .heads .channel')].map((h) => h.getBoundingClientRect());
    const box = document.querySelector('#pattern').getBoundingClientRect();
    return {
      page: document.documentElement.scrollWidth, body: document.body.scrollWidth, width: innerWidth,
      lastRight: heads[7].right, boxRight: box.right,
    };
  });
  assert.ok(r.page <= r.width && r.body <= r.width, `the page is ${r.page} px wide in ${r.width}`);
  const off = await headsOff();
  assert.ok(off <= 2, `heads off their columns by ${off} px`);
  assert.ok(r.lastRight <= r.boxRight, 'channel 8 is in view');
  assert.deepEqual(await violations(), []);
  await page.screenshot({ path: join(buildDir, 'page-8-channels.png') });
});

test('mute and solo say whether they are pressed', async () => {
  await page.click('.channel:nth-of-type(3) .mute');
  assert.equal(await page.$eval('.channel:nth-of-type(3) .mute', (b) => b.getAttribute('aria-pressed')), 'true');
  await page.click('.channel:nth-of-type(3) .mute');
  await page.click('.channel:nth-of-type(2) .solo');
  const pressed = await page.$$eval('.channel .solo', (b) => b.map((x) => x.getAttribute('aria-pressed')));
  assert.deepEqual(pressed, ['true', 'false', 'false', 'false', 'false', 'false', 'false', 'false']);
  assert.equal(await page.$eval('.channel:nth-of-type(3) .mute', (b) => b.getAttribute('aria-pressed')), 'true', 'soloing mutes the others');
  await page.click('.channel:nth-of-type(2) .solo');
  assert.equal(await page.$$eval('.channel .mute[aria-pressed="true"]', (b) => b.length), 0);
});

test('a playing song: meters move, fall to zero on stop; axe finds nothing serious', { skip: !song }, async () => {
  await page.setInputFiles('#picker', [song]);
  await page.click('#songs li:last-child button');
  await page.click('#play');
  await page.waitForFunction(() => [...document.querySelectorAll('.meter > div')].some((m) => parseFloat(m.style.width) > 0));
  assert.deepEqual(await violations(), []);
  await page.screenshot({ path: join(buildDir, 'page.png') });
  await page.click('#stop');
  await page.waitForTimeout(200);
  const widths = await page.$$eval('.meter > div', (m) => m.map((x) => x.style.width));
  assert.ok(widths.every((w) => w === '0%'), `meters after stop: ${widths}`);
});

test('findings and songs are reached by Tab', { skip: !song }, async () => {
  await page.waitForFunction(() => document.querySelectorAll('#findings button').length > 0);
  const reached = new Set();
  await page.focus('#picker');
  for (let i = 0; i < 200 && reached.size < 3; i++) {
    await page.keyboard.press('Tab');
    const where = await page.evaluate(() => {
      const e = document.activeElement;
      if (e.closest('#songs')) return 'songs';
      if (e.closest('#findings')) return 'findings';
      if (e.closest('#pattern')) return 'pattern';
      return '';
    });
    if (where) reached.add(where);
  }
  assert.deepEqual([...reached].sort(), ['findings', 'pattern', 'songs']);
  // In the pattern, ↓ chooses a row and Enter plays from it (stopped: starts there).
  await page.focus('#pattern');
  const from = Number(await page.$eval('#where', (e) => e.textContent.split('row ')[1]));
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction((row) => document.querySelector('#where').textContent.endsWith(`row ${row}`), from + 3);
});

test('a long list scrolls in its own pane and the player stays in view', { skip: !song }, async () => {
  const files = [];
  for (let i = 0; i < 40; i++) {
    const p = join(dir, `copy${String(i).padStart(2, '0')}.mod`);
    copyFileSync(song, p);
    files.push(p);
  }
  await page.setInputFiles('#picker', files);
  await page.waitForFunction(() => document.querySelectorAll('#songs li').length >= 42);
  const r = await page.evaluate(() => {
    const aside = document.querySelector('#library');
    return {
      scrolls: aside.scrollHeight > aside.clientHeight, page: document.documentElement.scrollHeight, height: innerHeight,
      play: document.querySelector('#play').getBoundingClientRect().top,
    };
  });
  assert.ok(r.scrolls, 'the list scrolls');
  assert.ok(r.page <= r.height, `the page is ${r.page} px tall in ${r.height}`);
  assert.ok(r.play >= 0 && r.play < r.height, 'the player is in view');
});

test('390 px: the list folds away, 4 channels readable, the rest a swipe away', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.$eval('#list-fold', (d) => { d.open = true; });
  await page.click('#songs li:nth-child(1) button');
  await page.waitForFunction(() => document.querySelectorAll('#pattern .heads .channel').length === 8);
  await page.waitForTimeout(100);
  const r = await page.evaluate(() => {
    const box = document.querySelector('#pattern');
    const b = box.getBoundingClientRect();
    const cells = [...document.querySelector('#pattern .row').children].slice(1).map((c) => c.getBoundingClientRect());
    return {
      page: document.documentElement.scrollWidth, width: innerWidth, folded: !document.querySelector('#list-fold').open,
      whole: cells.filter((c) => c.left >= b.left && c.right <= b.right).length, scrolls: box.scrollWidth > box.clientWidth,
      font: parseFloat(getComputedStyle(document.querySelector('#pattern .cell')).fontSize),
    };
  });
  assert.ok(r.folded, 'the list folds away once a song is chosen');
  assert.ok(r.page <= r.width, `the page is ${r.page} px wide in ${r.width}`);
  assert.ok(r.whole >= 4, `${r.whole} channels in view`);
  assert.ok(r.font >= 11, `cells at ${r.font} px`);
  assert.ok(r.scrolls, 'the pattern scrolls sideways to the others');
  const off = await headsOff();
  assert.ok(off <= 2, `heads off their columns by ${off} px`);
  await page.screenshot({ path: join(buildDir, 'page-390.png') });
  assert.deepEqual(await violations(), []);
  assert.deepEqual(site.errors, []);
});
