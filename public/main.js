// The terminal page's start-up: it joins the modules and starts them in order.

import { CORVANE_FRONTEND_VERSION, isMobile, isTouch } from './values.js';
import { onConnectionEvents, closeAllConnections, reconnectWaiting } from './connection.js';
import { onPasteProgress } from './outbox.js';
import { showPasteProgress } from './paste-progress.js';
import { renderOutage, noteLostInput, bindOutage } from './outage.js';
import { bindNotifications, notifyDone } from './notify.js';
import { followVisualViewport } from './viewport.js';
import { useTerminalFeatures, typedInput, sendSize, fitCurrent, focusCurrent } from './terms.js';
import { handleOutput, announceRetry } from './output.js';
import { startActivityWatch } from './activity.js';
import { fetchSessions, openSession, renderTabs, switchSession, bindSessionControls, REFRESH_EVERY_MS } from './sessions.js';
import { currentSession } from './current-session.js';
import { downloadFeatures } from './downloads.js';
import { linkFeatures } from './links.js';
import { startPhoneKeyboard } from './keyboard.js';
import { touchFeatures } from './touch.js';
import { clipboardFeatures, bindTextView } from './clipboard.js';
import { pasteFeatures } from './paste.js';
import { dropFeatures } from './drop.js';
import { exposeDebugInterface } from './debug.js';

console.log('[corvane] frontend version:', CORVANE_FRONTEND_VERSION);

// Everything that attaches to each terminal, in this order.
useTerminalFeatures([
  ...downloadFeatures,
  ...linkFeatures,
  ...touchFeatures,
  ...clipboardFeatures,
  ...pasteFeatures,
  ...dropFeatures,
  typedInput,
]);

onConnectionEvents({
  opened: (name) => sendSize(name),
  message: handleOutput,
  dropped: (name, delayMs) => {
    announceRetry(name, delayMs);
    // A refused handshake does not say why; the list request does, and a login that is gone
    // takes the page to the login form. The shown session's socket is enough to ask for.
    if (name === currentSession()) fetchSessions();
  },
  changed: (name) => {
    if (name === currentSession()) renderOutage();
  },
  inputLost: noteLostInput,
});
onPasteProgress(showPasteProgress);

exposeDebugInterface();
bindSessionControls();
bindTextView();
bindOutage();
bindNotifications(switchSession);
followVisualViewport();

startActivityWatch(renderTabs, notifyDone);
new ResizeObserver(fitCurrent).observe(document.getElementById('terminals-wrapper'));
window.addEventListener('resize', fitCurrent);
// A phone wakes the page up or finds a network again: waiting sockets try at once.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  reconnectWaiting();
  fetchSessions();
});
window.addEventListener('online', reconnectWaiting);

// The session list and the emulator load side by side; the terminal needs both.
Promise.all([fetchSessions().catch(() => {}), window.corvaneEmulator]).then(() => {
  openSession(currentSession());
  focusCurrent();
});

setInterval(fetchSessions, REFRESH_EVERY_MS);

if (isMobile && isTouch) startPhoneKeyboard();

if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js', { scope: './' }).catch(() => {});
}

window.addEventListener('beforeunload', closeAllConnections);
