// The page as a musician uses it, in headless chromium: open songs with the
// file input, play, pause with space, mute a channel with a click (its WAV
// equals modhost render --mute), unreadable files as a line in modhost's
// words and no error in the console; a screenshot in the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openSite, realModules, modhost, mod2pdb, pdb2mod, buildDir } from './harness.mjs';

const modules = realModules();
const song = modules.find((p) => p.endsWith('ponylips.mod')) ?? modules[0];
let site;
let page;
let files;

// The words modhost gives for a file it cannot read.
function modhostWords(path) {
  const r = modhost(['info', path]);
  assert.notEqual(r.status, 0, `modhost reads ${path}`);
  return r.stderr.trim().replace(`modhost: ${path}: `, '');
}

before(async () => {
  site = await openSite();
  page = site.page;
  await page.setViewportSize({ width: 1280, height: 860 });
  const dir = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
  // A module whose name is in upper case, random bytes, and a module cut
  // inside its header.
  files = { dir, song: join(dir, 'SONG.MOD'), random: join(dir, 'noise.bin'), cut: join(dir, 'cut.mod') };
  copyFileSync(song, files.song);
  const random = Buffer.alloc(4096);
  for (let i = 0; i < random.length; i++) random[i] = (i * 2654435761 >>> 13) & 0xff;
  writeFileSync(files.random, random);
  writeFileSync(files.cut, readFileSync(song).subarray(0, 700));
});
after(async () => { await site?.close(); });

const lines = () => page.$$eval('#songs li', (items) => items.map((li) => li.textContent));

test('the file input lists every file: songs with title and length, the others in modhost words', { skip: !song }, async () => {
  await page.setInputFiles('#picker', [files.song, files.random, files.cut]);
  await page.waitForFunction(() => document.querySelectorAll('#songs li').length === 3);
  const [first, second, third] = await lines();
  const info = JSON.parse(modhost(['info', files.song, '--json']).stdout.toString());
  const title = (Array.isArray(info) ? info[0] : info).title;
  assert.ok(first.includes(title), `${first} names ${title}`);
  assert.ok(first.includes('SONG.MOD'));
  assert.match(first, /\d+:\d\d\.\d{3}/);
  assert.equal(second, `noise.bin: ${modhostWords(files.random)}`);
  assert.equal(third, `cut.mod: ${modhostWords(files.cut)}`);
  assert.deepEqual(site.errors, []);
});

const position = () => page.$eval('#time', (e) => e.textContent.split(' / ')[0]);

test('play moves the position and the pattern view follows it', { skip: !song }, async () => {
  await page.click('#play');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.startsWith('0:00.000'));
  const before = await position();
  await page.waitForTimeout(600);
  assert.notEqual(await position(), before);
  const [row, shown] = await page.evaluate(() =>
    [Number(document.querySelector('#pattern .row.now').dataset.row), document.querySelector('#where').textContent]);
  assert.ok(shown.endsWith(`row ${row}`), `${shown} and row ${row} highlighted`);
  await page.screenshot({ path: join(buildDir, 'page.png') });
});

test('space pauses and plays on', { skip: !song }, async () => {
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('#play').textContent.includes('Play'));
  await page.waitForTimeout(200);
  const paused = await position();
  await page.waitForTimeout(500);
  assert.equal(await position(), paused);
  await page.keyboard.press(' ');
  await page.waitForTimeout(500);
  assert.notEqual(await position(), paused);
});

test('→ and ← go to the next and the previous order position', { skip: !song }, async () => {
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#where').textContent.startsWith('order 1/'));
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.querySelector('#where').textContent.startsWith('order 0/'));
});

test('a click on a channel mutes it: the WAV equals modhost render --mute', { skip: !song }, async () => {
  await page.click('.channel:nth-of-type(3) .mute'); // channel 2: the first child is the row numbers' spacer
  assert.ok(await page.$eval('.channel:nth-of-type(3)', (e) => e.classList.contains('muted')));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-wav')]);
  assert.equal(download.suggestedFilename(), 'SONG.wav');
  const wav = readFileSync(await download.path());
  const native = modhost(['render', files.song, '-o', '-', '-q', '--mute', '2']);
  assert.equal(native.status, 0);
  assert.equal(wav.subarray(0, 4).toString(), 'RIFF');
  assert.ok(wav.subarray(44).equals(native.stdout), 'the WAV data equals modhost render --mute 2');
  // Key 2 unmutes it again.
  await page.keyboard.press('2');
  assert.ok(!(await page.$eval('.channel:nth-of-type(3)', (e) => e.classList.contains('muted'))));
});

test('the check lists modhost check\'s findings, marks their cells, and a click on one goes to its row', { skip: !song }, async () => {
  await page.waitForFunction(() => document.querySelectorAll('#findings li').length > 0);
  const report = JSON.parse(modhost(['check', files.song, '--json']).stdout.toString())[0];
  const shown = await page.$$eval('#findings li', (items) => items.map((li) => li.textContent));
  assert.equal(shown.length, report.findings.length);
  // A finding with a cell below the first row, in the list's order. Stopped,
  // the song then starts there (playing, it plays from there: seek.test).
  const index = report.findings.findIndex((f) => f.row > 0);
  const f = report.findings[index];
  assert.ok(shown[index].endsWith(f.message), `${shown[index]} ends with ${f.message}`);
  await page.click('#stop');
  await page.click(`#findings li:nth-child(${index + 1}) button`);
  // The cell is shown once the row is in place; read in the same look, as
  // the pattern may be drawn again in between (the check's run in a worker).
  const seen = await page.waitForFunction(({ order, row }) => {
    const where = document.querySelector('#where').textContent;
    const shown = document.querySelector('#pattern .row.shown');
    const cell = shown && shown.querySelector('.cell.shown');
    if (!where.startsWith(`order ${order}/`) || !where.endsWith(`row ${row}`) || !cell) return false;
    return [Number(shown.dataset.row), cell.classList.contains('marked')];
  }, { order: f.order, row: f.row });
  const [row, marked] = await seen.jsonValue();
  assert.equal(row, f.row);
  assert.ok(marked, 'the finding\'s cell is marked');
});

test('where the handheld and the tracker part is marked in the pattern and on the time bar', { skip: !song }, async () => {
  const { parting, duration_seconds: length } = JSON.parse(modhost(['check', files.song, '--json']).stdout.toString())[0];
  assert.ok(parting, 'the song parts from its tracker');
  await page.click('#stop');
  const mark = await page.evaluate(({ order, row }) => {
    globalThis.modtracker.player.seekRow(order, row);
    return new Promise((resolve) => setTimeout(() => resolve({
      row: document.querySelector('#pattern .row.parting')?.dataset.row,
      hidden: document.querySelector('#parting-mark').hidden,
      left: parseFloat(document.querySelector('#parting-mark').style.left),
    }), 200));
  }, parting);
  assert.equal(Number(mark.row), parting.row, 'the row whose cells make them part');
  assert.ok(!mark.hidden);
  const at = (100 * parting.handheld.seconds) / length;
  assert.ok(Math.abs(mark.left - at) < 0.5, `the time bar's mark at ${mark.left}%, the handheld at ${at}%`);
});

test('one click fixes the song: listed beside the original, playable, its download what modhost fix writes', { skip: !song }, async () => {
  await page.click('#fix');
  await page.waitForFunction(() => document.querySelector('#songs li.current')?.textContent.includes('SONG.fixed.mod'));
  const names = await lines();
  assert.ok(names[0].includes('SONG.MOD') && names[1].includes('fixed from SONG.MOD'), names.join(' | '));
  const out = join(files.dir, 'native.fixed.mod');
  const native = modhost(['fix', files.song, '-o', out]);
  assert.equal(native.status, 0, native.stderr);
  const mended = await page.$$eval('#mended li', (items) => items.map((li) => li.textContent));
  const said = native.stdout.toString().split('\n');
  const from = said.indexOf('  mended:') + 1;
  assert.deepEqual(mended, said.slice(from, said.indexOf('  left:')).map((l) => l.slice(4)));
  const inStep = await page.$eval('#fix-in-step', (e) => e.textContent);
  assert.ok(inStep.startsWith('in step with the tracker: '), inStep);
  assert.ok(said.includes(`  ${inStep}`), 'the page says how long the song plays in step as modhost fix does');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-fixed')]);
  assert.equal(download.suggestedFilename(), 'SONG.fixed.mod');
  assert.ok(readFileSync(await download.path()).equals(readFileSync(out)), 'the download equals modhost fix\'s output');
  // The fixed song plays.
  await page.click('#play');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.startsWith('0:00.000'));
  await page.click('#stop');
  // The original is still there to compare.
  await page.click('#songs li:first-child');
  assert.ok((await page.$eval('#songs li.current', (e) => e.textContent)).includes('SONG.MOD'));
});

test('F switches between a song and its fix at the same order position and row', { skip: !song }, async () => {
  await page.click('#songs li:nth-child(2) button'); // SONG.fixed.mod
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  await page.evaluate(() => globalThis.modtracker.player.seekRow(2, 8));
  await page.waitForFunction(() => document.querySelector('#where').textContent.startsWith('order 2/'));
  await page.keyboard.press('3'); // the channels heard stay as they are
  for (const name of ['SONG.MOD', 'SONG.fixed.mod']) {
    await page.keyboard.press('f');
    await page.waitForFunction((n) => document.querySelector('#songs li.current')?.textContent.includes(`${n} ·`), name);
    await page.waitForFunction(() => {
      const w = document.querySelector('#where').textContent;
      return w.startsWith('order 2/') && w.endsWith('row 8');
    });
    assert.equal(await page.$eval('#other-version', (b) => b.getAttribute('aria-pressed')), String(name.includes('fixed')));
    assert.equal(await page.$eval('.channel:nth-of-type(4) .mute', (b) => b.getAttribute('aria-pressed')), 'true', 'channel 3 stays muted');
    assert.equal(await page.evaluate(() => globalThis.modtracker.player.song.muted), 0b100);
  }
  await page.keyboard.press('3');
  await page.click('#songs li:first-child button');
});

test('the song database download is what mod2pdb writes, and its module download what pdb2mod writes', { skip: !song }, async () => {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-database')]);
  assert.equal(download.suggestedFilename(), 'SONG.PDB');
  const database = readFileSync(await download.path());
  assert.ok(database.equals(mod2pdb(files.song, 'SONG.MOD')), 'the download equals mod2pdb\'s SONG.PDB');
  // Opened, the database plays as a song database and gives the module back.
  const saved = join(files.dir, 'SONG.PDB');
  writeFileSync(saved, database);
  await page.setInputFiles('#picker', [saved]);
  await page.click('#songs li:last-child');
  assert.ok((await page.$eval('#songs li.current', (e) => e.textContent)).includes('song database'));
  const [back] = await Promise.all([page.waitForEvent('download'), page.click('#download-module')]);
  const native = pdb2mod(database);
  assert.equal(back.suggestedFilename(), native.name);
  assert.ok(readFileSync(await back.path()).equals(native.bytes), 'the download equals pdb2mod\'s module');
});

test('the page loads nothing from elsewhere and logs no error', async () => {
  assert.deepEqual(site.foreign, []);
  assert.deepEqual(site.errors, []);
});
