// The page's render equals `modhost render` value for value: every real
// module and its song database, through the audio worklet in an
// OfflineAudioContext at the render's rate, with three sets of options.
// A file modhost refuses is refused by the page in the same words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { openSite, realModules, modhost, mod2pdb, optionSets } from './harness.mjs';


let site;
before(async () => { site = await openSite(); });
after(async () => { await site?.close(); });

// The page's render of bytes: the SHA-256 of its 16-bit little-endian values.
async function pageRender(bytes, songOptions, muted) {
  return site.page.evaluate(async ({ b64, songOptions, muted }) => {
    const { renderOffline } = await import('./offline.js');
    const module = await WebAssembly.compile(await (await fetch('page.wasm')).arrayBuffer());
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const r = await renderOffline(module, bytes, songOptions, muted & ((1 << 8) - 1));
    if (r.error) return { error: r.error };
    const digest = await crypto.subtle.digest('SHA-256', r.values.buffer);
    const hash = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    return { hash, values: r.values.length, first: Array.from(r.values.subarray(0, 8)) };
  }, { b64: Buffer.from(bytes).toString('base64'), songOptions, muted });
}

function compare(name, path, bytes, set) {
  return async () => {
    const native = modhost(['render', path, '-o', '-', '-q', ...set.args]);
    const page = await pageRender(bytes, set.songOptions, set.muted);
    if (native.status !== 0) {
      const words = native.stderr.trim().replace(`modhost: ${path}: `, '');
      assert.equal(page.error, words, `${name}: modhost refused it`);
      return;
    }
    assert.equal(page.error, undefined, `${name}: the page refused it`);
    assert.equal(page.values, native.stdout.length / 2, `${name}: number of values`);
    const hash = createHash('sha256').update(native.stdout).digest('hex');
    assert.equal(page.hash, hash, `${name}: values differ (page starts ${page.first}, modhost ${Array.from(new Int16Array(native.stdout.buffer, native.stdout.byteOffset, 8))})`);
  };
}

const modules = realModules();
if (modules.length === 0) {
  // Skipped on a developer's machine without the modules, never on CI.
  if (process.env.CI) test('../shared/modules is present', () => assert.fail('no modules to compare'));
  else test.skip('../shared/modules is absent');
}

for (const path of modules) {
  const name = basename(path);
  const bytes = readFileSync(path);
  optionSets.forEach((set, i) => test(`${name}, options ${i + 1}`, compare(name, path, bytes, set)));
  const database = mod2pdb(path);
  if (database) {
    test(`${name} as a song database`, async () => {
      const { writeFileSync, mkdtempSync } = await import('node:fs');
      const { join } = await import('node:path');
      const { tmpdir } = await import('node:os');
      const file = join(mkdtempSync(join(tmpdir(), 'modtracker-web-')), 'song.PDB');
      writeFileSync(file, database);
      for (const set of optionSets.slice(0, 2)) await compare(`${name} (database)`, file, database, set)();
    });
  }
}

test('nothing is fetched from another origin', () => {
  assert.deepEqual(site.foreign, []);
  assert.deepEqual(site.errors, []);
});
