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
