// Service worker: present only so that the page can be installed as an app. It caches nothing;
// every request goes to the network as it would without a worker.
self.addEventListener('install', () => {
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', () => {});
