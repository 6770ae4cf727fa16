// What the browser tests share: the site served by Python's http.server on an
// unused loopback port, Debian's chromium driven by playwright-core, the
// native tools to compare with, and the real modules.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync, copyFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { chromium } from 'playwright-core';

export const site = process.env.MODTRACKER_SITE;
export const buildDir = process.env.MODTRACKER_BUILD;
export const nativeBin = process.env.MODTRACKER_NATIVE_BIN;
export const modulesDir = process.env.MODTRACKER_MODULES;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function findOnPath(name) {
  if (name.includes('/')) return name;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, name);
    if (existsSync(candidate)) return candidate;
  }
  throw new Error(`${name} is not on PATH`);
}

async function waitForServer(url) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(url)).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no server at ${url}`);
}

// Starts the server and the browser. Every console error and page error is
// kept in errors.
export async function openSite() {
  const port = await freePort();
  const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', site], {
    stdio: 'ignore',
  });
  const url = `http://127.0.0.1:${port}/`;
  await waitForServer(url);
  const browser = await chromium.launch({
    executablePath: findOnPath(process.env.MODTRACKER_CHROMIUM || 'chromium'),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      '--autoplay-policy=no-user-gesture-required'],
  });
  const page = await browser.newPage();
  const errors = [];
  const foreign = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => { if (!r.url().startsWith(url) && !r.url().startsWith('blob:')) foreign.push(r.url()); });
  await page.goto(url);
  return {
    url, page, errors, foreign,
    async close() {
      await browser.close();
      server.kill();
    },
  };
}

// The modules of ../shared/modules (any letter case), by file name.
export function realModules() {
  if (!modulesDir || !existsSync(modulesDir)) return [];
  return readdirSync(modulesDir).filter((n) => /\.mod$/i.test(n)).sort().map((n) => join(modulesDir, n));
}

// modhost with these arguments; its standard output as bytes, its standard
// error as text, its exit status.
export function modhost(args) {
  const r = spawnSync(join(nativeBin, 'modhost'), args, { maxBuffer: 1 << 30 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

// What mod2pdb writes for a module, named name in its folder: the
// database's bytes.
export function mod2pdb(modulePath, name = 'song.mod') {
  const dir = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
  copyFileSync(modulePath, join(dir, name));
  spawnSync(join(nativeBin, 'mod2pdb'), [], { cwd: dir });
  const made = readdirSync(dir).find((n) => /\.pdb$/i.test(n));
  return made ? readFileSync(join(dir, made)) : null;
}

// What pdb2mod writes for a song database: { name, bytes } of the module.
export function pdb2mod(databaseBytes) {
  const dir = mkdtempSync(join(tmpdir(), 'modtracker-web-'));
  writeFileSync(join(dir, 'song.pdb'), databaseBytes);
  spawnSync(join(nativeBin, 'pdb2mod'), [], { cwd: dir });
  const name = readdirSync(dir).find((n) => n !== 'song.pdb');
  return name ? { name, bytes: readFileSync(join(dir, name)) } : null;
}

// An 8-channel module ("8CHN") of one pattern: a short square wave as
// sample 1, a note in every channel on row 0 and every 8th row after it.
export function eightChannelModule(title = 'eight channels') {
  const channels = 8;
  const sampleBytes = 2000;
  const header = Buffer.alloc(1084);
  header.write(title, 0, 'latin1');
  header.write('square', 20, 'latin1');
  header.writeUInt16BE(sampleBytes / 2, 42);
  header[45] = 64; // volume
  header.writeUInt16BE(0, 46);
  header.writeUInt16BE(sampleBytes / 2, 48); // loops whole
  for (let i = 1; i < 31; i++) header.writeUInt16BE(1, 20 + 30 * i + 28);
  header[950] = 1; // song length
  header[951] = 127;
  header.write('8CHN', 1080, 'latin1');
  const pattern = Buffer.alloc(64 * channels * 4);
  const periods = [428, 381, 339, 320, 285, 254, 226, 214];
  for (let row = 0; row < 64; row += 8) {
    for (let c = 0; c < channels; c++) {
      const at = (row * channels + c) * 4;
      pattern.writeUInt16BE(periods[(c + row / 8) % 8], at);
      pattern[at + 2] = 0x10; // sample 1
    }
  }
  const sample = Buffer.alloc(sampleBytes);
  for (let i = 0; i < sampleBytes; i++) sample[i] = (i % 50 < 25 ? 40 : -40) & 0xff;
  return Buffer.concat([header, pattern, sample]);
}

// libopenmpt as the page's tracker reading has it (npm's chiptune3 build),
// rendered here in node: frames frames of 16-bit interleaved stereo from
// the start, dither off, with the master volume (in 1/256) as its render
// gain in millibel and the channels of muted (bit c: channel c) muted
// through its interactive interface, whose function pointers are indices
// into the instance's table (taken here as the instance is made).
export async function trackerRender(bytes, rate, frames, { volume = 256, muted = 0 } = {}) {
  const { default: ready } = await import('../node_modules/chiptune3/libopenmpt.worklet.js');
  const Instance = WebAssembly.Instance;
  let table;
  WebAssembly.Instance = function (m, imports) {
    const instance = new Instance(m, imports);
    table = Object.values(instance.exports).find((v) => v instanceof WebAssembly.Table);
    return instance;
  };
  const lib = await ready().finally(() => { WebAssembly.Instance = Instance; });
  const text = (t) => {
    const at = lib._malloc(t.length + 1);
    lib.HEAPU8.set([...Buffer.from(t, 'latin1'), 0], at);
    return at;
  };
  const at = lib._malloc(bytes.length);
  lib.HEAPU8.set(bytes, at);
  const ext = lib._openmpt_module_ext_create_from_memory(at, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  const mod = lib._openmpt_module_ext_get_module(ext);
  lib._openmpt_module_ctl_set_integer(mod, text('dither'), 0n);
  lib._openmpt_module_set_render_param(mod, 1, volume > 0 ? Math.round(2000 * Math.log10(volume / 256)) : -100000);
  if (muted) {
    const iface = lib._malloc(64);
    if (!lib._openmpt_module_ext_get_interface(ext, text('interactive'), iface, 64)) throw new Error('no interactive interface');
    const setChannelMuteStatus = table.get(lib.HEAPU32[(iface >> 2) + 10]);
    for (let c = 0; c < lib._openmpt_module_get_num_channels(mod); c++) setChannelMuteStatus(ext, c, (muted >>> c) & 1);
  }
  lib._openmpt_module_set_position_order_row(mod, 0, 0);
  const block = 1024; // the tracker worker's reads: libopenmpt's values depend on their length
  const buffer = lib._malloc(4 * block);
  const out = new Int16Array(2 * frames);
  for (let done = 0; done < frames;) {
    const n = lib._openmpt_module_read_interleaved_stereo(mod, rate, Math.min(block, frames - done), buffer);
    if (n === 0) break;
    out.set(new Int16Array(lib.HEAP16.buffer, buffer, 2 * n), 2 * done);
    done += n;
  }
  lib._openmpt_module_ext_destroy(ext);
  return out;
}

// The option sets the page's render and check are compared with modhost
// under: modhost's arguments, the page's song options and channel mask.
export const optionSets = [
  { args: [], songOptions: { rate: 44100 }, muted: 0 },
  { args: ['--rate', '22050', '--echo', '6:100', '--mute', '2'], songOptions: { rate: 22050, echoTicks: 6, echoFeedback: 100 }, muted: 0b10 },
  { args: ['--rate', '48000', '--volume', '384', '--solo', '1,4'], songOptions: { rate: 48000, volume: 384 }, muted: ~0b1001 >>> 0 },
];
