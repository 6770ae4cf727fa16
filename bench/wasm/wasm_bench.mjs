// The page's engine (page.wasm of the web preset, through the page's own
// engine.js) against the native engine on the same songs: SECONDS seconds
// of each at 44100 Hz in calls of 1024 frames, from a fresh layout each
// round (a song whose plan ends sooner is opened again and goes on), the
// wasm rounds and the native programs' (native_render and each
// native_render_VERSION that this processor runs) alternated. Prints per
// song each one's fastest round in ns per frame and page.wasm's time over
// the fastest native engine's.
//
// usage: node bench/wasm/wasm_bench.mjs [--site DIR] [--bin DIR] [--seconds S] [--repeat N] [SONG...]
//   --site: build/web/site; --bin: build/ci/bin; songs: the shared modules.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
let site = join(root, 'build/web/site');
let bin = join(root, 'build/ci/bin');
let seconds = 60;
let repeat = 5;
const songs = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--site') site = args[++i];
  else if (args[i] === '--bin') bin = args[++i];
  else if (args[i] === '--seconds') seconds = Number(args[++i]);
  else if (args[i] === '--repeat') repeat = Number(args[++i]);
  else songs.push(args[i]);
}
if (songs.length === 0) {
  const folder = join(root, '../shared/modules');
  for (const name of readdirSync(folder).sort()) if (/\.mod$/i.test(name)) songs.push(join(folder, name));
}

const { Engine } = await import(pathToFileURL(join(site, 'engine.js')));
const engine = new Engine(await WebAssembly.compile(readFileSync(join(site, 'page.wasm'))));
const frames = Math.round(seconds * 44100);

// One round of page.wasm: { ns per frame, frames } (up to the song's plan:
// a song that ends sooner renders what it has), or null when it cannot open the song.
function wasmRound(bytes) {
  const { song } = engine.open(bytes);
  if (!song) return null;
  let done = 0;
  let made = 1;
  const start = process.hrtime.bigint();
  while (done < frames && made > 0) {
    made = song.render(Math.min(1024, frames - done)).length / 2;
    done += made;
  }
  const ns = Number(process.hrtime.bigint() - start);
  song.close();
  return { ns: ns / done, frames: done };
}

const natives = ['native_render', 'native_render_baseline', 'native_render_avx2', 'native_render_x86-64-v4']
  .filter((name) => existsSync(join(bin, name)));
// One round of a native program over as many frames: ns per frame, or null
// (refused: exit 77, or failed).
function nativeRound(name, song, count) {
  const r = spawnSync(join(bin, name), [String(count / 44100), '1', song], { encoding: 'utf8' });
  if (r.status !== 0) return null;
  return Number(r.stdout.trim().split(' ').pop());
}

const pad = (s, n) => String(s).padEnd(n);
console.log(`${seconds} s at 44100 Hz per song, ${repeat} rounds, page.wasm (node ${process.version}) and the native programs alternated`);
console.log(pad('song', 22) + pad('wasm ns/fr', 12) + natives.map((n) => pad(n.replace('native_render', 'native') , 17)).join('') + 'wasm / fastest native');
const ratios = [];
for (const path of songs) {
  const bytes = readFileSync(path);
  const best = { wasm: Infinity };
  for (const n of natives) best[n] = Infinity;
  let playable = true;
  for (let r = 0; r < repeat && playable; ++r) {
    const w = wasmRound(bytes);
    if (w === null || w.frames === 0) {
      playable = false;
      break;
    }
    best.wasm = Math.min(best.wasm, w.ns);
    for (const n of natives) {
      const t = nativeRound(n, path, w.frames);
      if (t !== null) best[n] = Math.min(best[n], t);
    }
  }
  if (!playable) {
    console.log(pad(basename(path), 22) + 'skipped: the page does not open it');
    continue;
  }
  const fastest = Math.min(...natives.map((n) => best[n]));
  const ratio = best.wasm / fastest;
  ratios.push(ratio);
  console.log(pad(basename(path), 22) + pad(best.wasm.toFixed(2), 12) +
              natives.map((n) => pad(Number.isFinite(best[n]) ? best[n].toFixed(2) : 'refused', 17)).join('') +
              ratio.toFixed(2) + 'x');
}
ratios.sort((a, b) => a - b);
if (ratios.length) {
  console.log(`\n${ratios.length} songs: wasm / fastest native highest ${ratios[ratios.length - 1].toFixed(2)}x, ` +
              `median ${ratios[Math.floor(ratios.length / 2)].toFixed(2)}x`);
}
