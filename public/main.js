// The terminal page's start-up: it joins the modules and starts them in order.

import { CORVANE_FRONTEND_VERSION } from './values.js';
import { onConnectionEvents, closeAllConnections } from './connection.js';
import { useTerminalFeatures, typedInput, sendSize, fitCurrent, focusCurrent } from './terms.js';
import { handleOutput, announceRetry } from './output.js';
import { startActivityWatch } from './activity.js';
import { fetchSessions, openSession, renderTabs, bindSessionControls, REFRESH_EVERY_MS } from './sessions.js';
import { currentSession } from './current-session.js';
import { downloadFeatures } from './downloads.js';
import { linkFeatures } from './links.js';
import { keyboardFeatures } from './keyboard.js';
import { clipboardFeatures, bindTextView } from './clipboard.js';
import { pasteFeatures } from './paste.js';
import { exposeDebugInterface } from './debug.js';

console.log('[corvane] frontend version:', CORVANE_FRONTEND_VERSION);

// Everything that attaches to each terminal, in this order.
useTerminalFeatures([
  ...downloadFeatures,
  ...linkFeatures,
  ...keyboardFeatures,
  ...clipboardFeatures,
  ...pasteFeatures,
  typedInput,
]);

onConnectionEvents({
  opened: (name) => sendSize(name),
  message: handleOutput,
  dropped: announceRetry,
});

exposeDebugInterface();
bindSessionControls();
bindTextView();

startActivityWatch(renderTabs);
new ResizeObserver(fitCurrent).observe(document.getElementById('terminals-wrapper'));
window.addEventListener('resize', fitCurrent);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') fetchSessions();
});

fetchSessions().finally(() => {
  openSession(currentSession());
  focusCurrent();
});

setInterval(fetchSessions, REFRESH_EVERY_MS);

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(() => {});
}

window.addEventListener('beforeunload', closeAllConnections);
