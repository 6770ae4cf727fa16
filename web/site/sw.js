// The service worker: the site works offline once visited. Every file of
// the site is fetched from the network when it can be (so a new build is
// seen at once) and kept; without a network the kept copy answers. The
// site's own files are kept when the worker is installed, the tracker's
// library too, so that its reading works offline before it was first used.

const CACHE = 'modtracker-site';
const SITE = [
  './', 'index.html', 'style.css', 'manifest.webmanifest', 'icon.svg', 'page.wasm',
  'page.js', 'engine.js', 'jobs.js', 'player.js', 'timeline.js', 'pattern-view.js', 'samples-view.js', 'wav.js',
  'offline.js', 'song-worker.js', 'player-worklet.js', 'tracker-worker.js', 'tracker-worklet.js',
  'tracker-song.js',
  'libopenmpt.worklet.js',
];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(SITE)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const request = e.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  e.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (failure) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw failure;
    }
  })());
});
