// The page's library within its memory: an input up to modhost's 64 MiB is
// taken and gives modhost's bytes, one past it is refused in modhost's
// words, a call without room left fails as a value and leaves the instance
// whole, and a database's stored name names the download only when it is a
// visible .mod name. Run in node's WebAssembly (V8, as in Chromium) on the
// built page.wasm, against the native modhost.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { site, modhost } from './harness.mjs';

const cap = 64 * 1024 * 1024;
const example = readFileSync(fileURLToPath(new URL('../../examples/morning.mod', import.meta.url)));
const dir = mkdtempSync(join(tmpdir(), 'modtracker-memory-'));

let Engine;
let module;
before(async () => {
  ({ Engine } = await import(pathToFileURL(join(site, 'engine.js'))));
  module = await WebAssembly.compile(readFileSync(join(site, 'page.wasm')));
});

// The example song followed by zeros (bytes beyond a song are no fault) to size bytes.
function padded(size) {
  const bytes = new Uint8Array(size);
  bytes.set(example);
  return bytes;
}

// modhost fix of bytes: { bytes } or { error } in its words, without the file's name.
function nativeFix(bytes) {
  const input = join(dir, 'song.mod');
  const output = join(dir, 'song.fixed.mod');
  writeFileSync(input, bytes);
  const r = modhost(['fix', input, '-o', output, '--force']);
  if (r.status !== 0) return { error: r.stderr.toString().trim().replace(`modhost: ${input}: `, '') };
  return { bytes: readFileSync(output) };
}

test('an input of 64 MiB is taken, as modhost takes it', () => {
  const engine = new Engine(module);
  const song = padded(cap);
  const fixed = engine.fix(song);
  assert.equal(fixed.error, undefined);
  assert.ok(Buffer.from(fixed.bytes).equals(nativeFix(song).bytes), 'the bytes of modhost fix');
  const opened = engine.open(song);
  assert.equal(opened.error, undefined);
  opened.song.close();
});

test('an input past 64 MiB is refused in modhost\'s words by every call', () => {
  const engine = new Engine(module);
  const song = padded(cap + 1);
  const words = nativeFix(song).error;
  assert.equal(words, 'too large to be a module or a song database');
  assert.equal(engine.fix(song).error, words);
  assert.equal(engine.check(song).error, words);
  assert.equal(engine.open(song).error, words);
  assert.equal(engine.toModule(song).error, words);
  assert.equal(engine.toDatabase(song, 'big.mod').error, words);
  // The instance is whole: a song of its size is fixed as before.
  assert.ok(Buffer.from(engine.fix(example).bytes).equals(nativeFix(example).bytes));
});

test('a call without room left fails as a value and the instance stays whole', () => {
  const engine = new Engine(module);
  const x = engine.x;
  const before = engine.fix(padded(cap));
  assert.equal(before.error, undefined);
  // Fill the memory (at most 2 GiB) with inputs of the largest size.
  const held = [];
  for (;;) {
    const at = x.page_alloc(cap) >>> 0;
    if (at === 0) break;
    held.push(at);
    assert.ok(held.length < 64, 'the memory has a bound');
  }
  assert.equal(engine.message(), 'the song does not fit in the engine\'s memory');
  assert.ok(x.memory.buffer.byteLength <= 2 ** 31, 'every address is below 2^31');
  // Room for the input alone, not for what fixing it takes.
  x.page_free(held.pop());
  const song = padded(cap);
  assert.equal(engine.fix(song).error, 'the song does not fit in the engine\'s memory');
  assert.equal(engine.check(song).error, 'the song does not fit in the engine\'s memory');
  for (const at of held) x.page_free(at);
  const after = engine.fix(song);
  assert.equal(after.error, undefined);
  assert.ok(Buffer.from(after.bytes).equals(Buffer.from(before.bytes)), 'the same bytes once there is room');
});

test('a database names its module only with a visible .mod name', () => {
  const engine = new Engine(module);
  const cases = [
    ['.bashrc', ''], ['notes.txt', ''], ['.profile.mod', ''], ['../x.mod', ''], ['a\nb.mod', ''],
    ['sub/x.mod', ''], ['Tune.MOD', 'Tune.MOD'], ['my song.mod', 'my song.mod'],
  ];
  for (const [stored, name] of cases) {
    const database = engine.toDatabase(example, stored);
    assert.equal(database.error, undefined, stored);
    const back = engine.toModule(database.bytes);
    assert.equal(back.error, undefined, stored);
    assert.equal(back.name, name, JSON.stringify(stored));
    assert.ok(Buffer.from(back.bytes).equals(example), stored);
  }
});
