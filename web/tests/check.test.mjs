// The page's check says what modhost check says: for every real module and
// its song database, the same verdict, in-step line, lengths, sound line and
// findings, line for line, under the render tests' option sets (rate, echo, volume, muted and
// soloed channels) and at a volume loud enough to hold values at the limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { openSite, realModules, modhost, mod2pdb, optionSets } from './harness.mjs';

const checkSets = [...optionSets, { args: ['--volume', '1024'], songOptions: { rate: 44100, volume: 1024 }, muted: 0 }];

let site;
before(async () => { site = await openSite(); });
after(async () => { await site?.close(); });

async function pageCheck(bytes, songOptions, muted) {
  return site.page.evaluate(async ({ b64, songOptions, muted }) => {
    const { Engine } = await import('./engine.js');
    const { engine } = await Engine.load();
    return engine.check(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), songOptions, muted & 0xff);
  }, { b64: Buffer.from(bytes).toString('base64'), songOptions, muted });
}

// modhost check's text: its verdict, in-step, length and sound lines and its
// findings.
function nativeCheck(path, args) {
  const r = modhost(['check', path, ...args]);
  const lines = r.stdout.toString().split('\n');
  const length = lines.find((l) => l.startsWith('  length: '));
  return {
    status: r.status,
    stderr: r.stderr.trim(),
    verdict: lines[0]?.slice(lines[0].indexOf(': ') + 2),
    inStep: lines[1]?.trim(),
    length: length && length.replace('  length: ', ''),
    sound: lines.find((l) => l.startsWith('  sound: '))?.replace('  sound: ', ''),
    findings: lines.filter((l) => l.startsWith('    ')).map((l) => l.slice(4)),
  };
}

const modules = realModules();
const dir = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
for (const path of modules) {
  const database = mod2pdb(path);
  const songs = [[basename(path), path]];
  if (database) {
    const file = join(dir, `${basename(path)}.pdb`);
    writeFileSync(file, database);
    songs.push([`${basename(path)} as a song database`, file]);
  }
  for (const [name, file] of songs) {
    test(name, async (t) => {
      for (const [i, set] of checkSets.entries()) await t.test(`options ${i + 1}`, () => compare(file, set));
    });
  }
}

async function compare(file, set) {
  const native = nativeCheck(file, set.args);
  const page = await pageCheck(readFileSync(file), set.songOptions, set.muted);
  if (native.status !== 0) {
    assert.equal(page.error, native.stderr.replace(`modhost: ${file}: `, ''));
    return;
  }
  assert.equal(page.error, undefined);
  assert.equal(page.verdict, native.verdict);
  assert.equal(page.inStep, native.inStep);
  assert.ok(native.length.startsWith(`${page.handheld} on the handheld, ${page.tracker} in a tracker`), native.length);
  const sound = page.peak === 'silent' ? 'silent' : `${page.peak}, ${page.clipped} values held at the limit`;
  assert.ok(native.sound.startsWith(sound), `${native.sound} begins ${sound}`);
  assert.deepEqual(page.findings.map((f) => f.text), native.findings);
}

test('no error in the console', () => assert.deepEqual(site.errors, []));
