// SPDX-License-Identifier: GPL-2.0-or-later
// The page's service worker: the site's files kept on first load and served from there, so that
// the page works with no network once it has loaded. A new build's files replace the old.
'use strict';

const FILES = ['./', 'index.html', 'page.css', 'page.js', 'favicon.svg', 'run_worker.js',
               'sound_worker.js', 'sound_worklet.js', 'microphone_worklet.js', 'quavex.js', 'quavex.wasm',
               'quavex_live.js', 'quavex_live.wasm'];
const CACHE = 'quavex-@QUAVEX_SITE_VERSION@';

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES))
                    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
                    .then((names) => Promise.all(names.filter((name) => name !== CACHE)
                                                   .map((name) => caches.delete(name))))
                    .then(() => self.clients.claim()));
});

// The network first, so that a served page is always the newest, but only for so long: a server
// that is gone, or that takes connections and never answers, gets the kept copy. Only whole
// answers are kept.
const NETWORK_LIMIT_MS = 2000;
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith((async () => {
    const network = fetch(event.request).then((response) => {
      if (response.ok) {
        const copy = response.clone();
        caches.open(CACHE).then((cache) => cache.put(event.request, copy));
      }
      return response;
    });
    const limit = new Promise((resolve) => setTimeout(resolve, NETWORK_LIMIT_MS, null));
    const answer = await Promise.race([network.catch(() => null), limit]);
    if (answer !== null) return answer;
    return (await caches.match(event.request, { ignoreSearch: true })) ?? network;
  })());
});
