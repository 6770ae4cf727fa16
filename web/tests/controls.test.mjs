// The page's controls that change what it says and writes, in headless
// chromium: the check after a volume change says what modhost check
// --volume says; the samples as modhost info reads them, and one alone as
// modhost preview plays it; the fixed song's files named as modhost fix and
// the converters name them; a module too large for mod2pdb refused in its
// words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSite, realModules, modhost, mod2pdb, pdb2mod, nativeBin } from './harness.mjs';

const modules = realModules();
const song = modules.find((p) => p.endsWith('ode2ptk.mod'));
let site;
let page;
let dir;
before(async () => {
  site = await openSite();
  page = site.page;
  await page.setViewportSize({ width: 1280, height: 860 });
  dir = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
});
after(async () => { await site?.close(); });

const sound = () => page.$eval('#sound', (e) => e.textContent);
const nativeSound = (args) => modhost(['check', song, ...args]).stdout.toString().split('\n')
  .find((l) => l.startsWith('  sound: ')).replace('  sound: ', '');

test('the check runs again when the volume changes, and says what modhost check --volume says', { skip: !song }, async () => {
  await page.setInputFiles('#picker', [song]);
  await page.waitForFunction(() => document.querySelector('#sound').textContent.startsWith('sound: '));
  assert.ok(nativeSound([]).startsWith((await sound()).replace('sound: ', '').split(' · ')[0]));
  await page.$eval('#volume', (e) => { e.value = '1024'; e.dispatchEvent(new Event('input')); });
  await page.waitForFunction((before) => {
    const now = document.querySelector('#sound').textContent;
    return now.startsWith('sound: ') && now !== before;
  }, await sound());
  const said = (await sound()).replace('sound: ', '').split(' · ')[0];
  const native = nativeSound(['--volume', '1024']);
  assert.ok(native.startsWith(said), `${native} begins ${said}`);
  assert.match(said, /[1-9]\d* values held at the limit/);
  await page.$eval('#volume', (e) => { e.value = '256'; e.dispatchEvent(new Event('input')); });
});

test('the samples are listed as modhost info reads them, and one plays alone as modhost preview plays it', { skip: !song }, async () => {
  const info = JSON.parse(modhost(['info', song, '--json']).stdout.toString())[0];
  await page.click('.samples summary');
  const shown = await page.$$eval('#samples li', (items) => items.map((li) => ({
    name: li.querySelector('.name').textContent, facts: li.querySelector('.facts').textContent,
  })));
  assert.equal(shown.length, 31);
  for (const s of info.samples) {
    const item = shown[s.number - 1];
    assert.equal(item.name, s.name || '(no name)', `sample ${s.number}`);
    if (s.length > 0) assert.match(item.facts, new RegExp(`volume ${s.volume} `), `sample ${s.number}: ${item.facts}`);
  }
  const number = info.samples.find((s) => s.length > 0).number;
  const values = await page.evaluate(async ({ b64, index }) => {
    const { Engine } = await import('./engine.js');
    const { engine } = await Engine.load();
    const s = engine.open(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), { rate: 44100 }).song;
    if (!s.preview(index)) return null;
    let text = '';
    for (;;) {
      const part = new Uint8Array(s.render(16384).slice().buffer);
      if (part.length === 0) break;
      for (let i = 0; i < part.length; i += 8192) text += String.fromCharCode(...part.subarray(i, i + 8192));
    }
    return btoa(text);
  }, { b64: readFileSync(song).toString('base64'), index: number - 1 });
  const native = modhost(['preview', song, '--sample', String(number), '-o', '-']);
  assert.equal(native.status, 0, native.stderr);
  assert.ok(Buffer.from(values, 'base64').equals(native.stdout), 'the preview\'s values are modhost preview\'s');
  // A click plays it through the page, and nothing goes wrong.
  await page.click(`#samples li:nth-child(${number}) button`);
  await page.waitForTimeout(200);
  assert.deepEqual(site.errors, []);
});

async function downloadOf(selector) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

test('the fixed song\'s files are named NAME.fixed.mod and NAME.fixed.PDB, the name stored the file\'s', { skip: !song }, async () => {
  await page.click('#songs li:first-child button');
  await page.click('#fix');
  await page.waitForFunction(() => document.querySelector('#songs li.current')?.textContent.includes('ode2ptk.fixed.mod'));
  const database = await downloadOf('#download-database');
  assert.equal(database.name, 'ode2ptk.fixed.PDB');
  assert.equal(pdb2mod(database.bytes).name, 'ode2ptk.fixed.mod', 'the name stored in it');

  // A song database fixed: its module is the fixed song's, named so.
  const saved = join(dir, 'ode2ptk.PDB');
  writeFileSync(saved, mod2pdb(song, 'ode2ptk.mod'));
  await page.setInputFiles('#picker', [saved]);
  await page.click('#songs li:last-child button');
  await page.click('#fix');
  await page.waitForFunction(() => document.querySelector('#songs li.current')?.textContent.includes('ode2ptk.fixed.PDB'));
  const fixed = await downloadOf('#download-fixed');
  assert.equal(fixed.name, 'ode2ptk.fixed.PDB');
  const out = join(dir, 'native.fixed.PDB');
  assert.equal(modhost(['fix', saved, '-o', out]).status, 0);
  assert.ok(fixed.bytes.equals(readFileSync(out)), 'what modhost fix writes');
  const module = await downloadOf('#download-module');
  assert.equal(module.name, 'ode2ptk.fixed.mod');
  assert.ok(module.bytes.equals(pdb2mod(fixed.bytes).bytes), 'what pdb2mod makes of it');
});

test('a module larger than mod2pdb takes is refused for the database in its words', { skip: !song }, async () => {
  const bytes = Buffer.concat([readFileSync(song), Buffer.alloc(1000001 - readFileSync(song).length)]);
  const folder = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
  const path = join(folder, 'big.mod');
  writeFileSync(path, bytes);
  const native = spawnSync(join(nativeBin, 'mod2pdb'), [], { cwd: folder });
  const words = native.stderr.toString().trim().replace('big.mod: Error: ', '');
  assert.equal(words, 'File too large');
  await page.setInputFiles('#picker', [path]);
  await page.click('#songs li:last-child button');
  await page.click('#download-database');
  await page.waitForFunction(() => document.querySelector('#download-note').textContent !== '');
  assert.equal(await page.$eval('#download-note', (e) => e.textContent), `big.mod: ${words}`);
  assert.deepEqual(site.errors, []);
});
