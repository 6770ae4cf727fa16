// The site once visited works offline (its service worker keeps every file,
// the tracker's library too) and can be installed (its manifest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSite, realModules } from './harness.mjs';

const song = realModules().find((p) => p.endsWith('ponylips.mod'));
let site;
let page;
before(async () => {
  site = await openSite();
  page = site.page;
});
after(async () => {
  await page?.context().setOffline(false);
  await site?.close();
});

test('the manifest names the site and gives an icon', async () => {
  const manifest = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    return (await fetch(link.href)).json();
  });
  assert.ok(manifest.name && manifest.short_name && manifest.start_url);
  assert.equal(manifest.display, 'standalone');
  assert.ok(manifest.icons.length > 0);
  const icon = await page.evaluate(async (src) => (await fetch(src)).ok, manifest.icons[0].src);
  assert.ok(icon, 'the icon is there');
});

test('reloaded without a network, the page opens and plays a song, in both readings', { skip: !song }, async () => {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  assert.ok(await page.evaluate(() => Boolean(navigator.serviceWorker.controller)), 'the service worker answers');
  await page.context().setOffline(true);
  await page.reload();
  const unknown = await page.evaluate(() => fetch('not-kept.txt').then(() => 'answered', () => 'failed'));
  assert.equal(unknown, 'failed', 'there is no network');
  site.errors.length = 0; // the console's word for that failed fetch
  await page.setInputFiles('#picker', [song]);
  await page.waitForFunction(() => !document.querySelector('#time').textContent.endsWith('…'));
  await page.click('#play');
  await page.waitForFunction(() => !document.querySelector('#time').textContent.startsWith('0:00.000'));
  await page.keyboard.press('t');
  await page.waitForFunction(() => document.querySelector('#reading').getAttribute('aria-pressed') === 'true');
  const before = await page.$eval('#where', (e) => e.textContent);
  await page.waitForFunction((b) => document.querySelector('#where').textContent !== b, before);
  await page.click('#stop');
  assert.deepEqual(site.errors, []);
});
