// One WebSocket per session, retried with a doubling wait until the page gives it up. It knows
// sockets only: what arrives, and when a socket opens or drops, goes to the handlers set by
// `onConnectionEvents`.

import { proto } from './values.js';
import { queueInput, cutInput, pasteEndMarker } from './outbox.js';

export const wsPool = new Map(); // name -> { ws, reconnectDelay, reconnectTimer, closed }

let events = { opened() {}, message() {}, dropped() {}, changed() {}, inputLost() {} };

// handlers: opened(name); message(name, data) with data a text or an ArrayBuffer;
// dropped(name, delayMs) before a retry in delayMs; changed(name) after every change of the
// connection's state; inputLost(name) when input found no open socket.
export function onConnectionEvents(handlers) {
  events = { ...events, ...handlers };
}

function openSocket(name) {
  const st = wsPool.get(name);
  return st && st.ws && st.ws.readyState === WebSocket.OPEN ? st.ws : null;
}

// Input typed while the socket is not open is dropped: replaying stale keystrokes into a shell
// after a reconnect would be worse than losing them. Instead the key makes a waiting socket try
// at once, and the page says what became of it (inputLost).
export function sendInput(name, data) {
  const ws = openSocket(name);
  if (ws) {
    queueInput(name, ws, data);
    return;
  }
  if (!data) return;
  reconnectNow(name);
  events.inputLost(name);
}

// 'absent', 'connecting', 'open' or 'waiting'; lost: the socket dropped and has not opened again
// since; retryAt: when a waiting socket tries again (ms since the epoch).
export function connectionState(name) {
  const st = wsPool.get(name);
  if (!st) return { state: 'absent', lost: false, retryAt: 0 };
  let state = 'connecting';
  if (st.reconnectTimer) state = 'waiting';
  else if (st.ws && st.ws.readyState === WebSocket.OPEN) state = 'open';
  return { state, lost: Boolean(st.lost), retryAt: st.retryAt || 0 };
}

// A size change made while the socket is not open is sent again once it opens.
export function sendResize(name, cols, rows) {
  const ws = openSocket(name);
  if (ws) ws.send(JSON.stringify({ type: 'resize', cols, rows }));
}

// Flow control (flow.js): asks the server to stop or go on reading the session's terminal. The
// request goes only on a change (or, with again, to renew a pause, which the server lets lapse)
// and only to an open socket; each new socket starts unpaused on the server, so a pause can
// never outlive the socket it was sent on.
export function pauseOutput(name, paused, again = false) {
  const ws = openSocket(name);
  if (!ws || (!again && (wsPool.get(name).pausedWs === ws) === paused)) return;
  wsPool.get(name).pausedWs = paused ? ws : null;
  ws.send(JSON.stringify({ type: paused ? 'pause' : 'resume' }));
}

export function getOrConnect(name) {
  if (wsPool.has(name)) return;
  wsPool.set(name, { ws: null, reconnectDelay: 1000, reconnectTimer: null, closed: false });
  openWs(name);
}

function openWs(name) {
  const st = wsPool.get(name);
  if (!st) return;
  // Relative to the page, so that a proxy's mount ("/terminal/") stays in the path.
  const url = new URL('ws?session=' + encodeURIComponent(name), location.href);
  url.protocol = proto + ':';
  const ws = new WebSocket(url.href);
  ws.binaryType = 'arraybuffer';
  st.ws = ws;
  ws.onopen = () => {
    st.reconnectDelay = 1000;
    st.lost = false;
    // A paste cut short by the last socket left the program inside a bracketed paste.
    if (st.closeBracket) ws.send(JSON.stringify({ type: 'input', data: pasteEndMarker() }));
    st.closeBracket = false;
    events.opened(name);
    events.changed(name);
  };
  ws.onmessage = (ev) => {
    if (!st.closed) events.message(name, ev.data);
  };
  ws.onclose = () => {
    if (st.closed || st.ws !== ws) return;
    if (cutInput(name)) st.closeBracket = true;
    st.lost = true;
    events.dropped(name, st.reconnectDelay);
    st.retryAt = Date.now() + st.reconnectDelay;
    st.reconnectTimer = setTimeout(() => {
      st.reconnectTimer = null;
      openWs(name);
      st.reconnectDelay = Math.min(st.reconnectDelay * 2, 30000);
    }, st.reconnectDelay);
    events.changed(name);
  };
  ws.onerror = () => {}; // a close event follows
  events.changed(name);
}

// A waiting socket tries at once; when that fails, the back-off goes on from where it was.
export function reconnectNow(name) {
  const st = wsPool.get(name);
  if (!st || st.closed || !st.reconnectTimer) return;
  clearTimeout(st.reconnectTimer);
  st.reconnectTimer = null;
  openWs(name);
}

// Sockets waiting for their retry try once at once; when that fails, the back-off goes on from
// where it was.
export function reconnectWaiting() {
  for (const name of [...wsPool.keys()]) reconnectNow(name);
}

export function closeWs(name) {
  const st = wsPool.get(name);
  if (!st) return;
  st.closed = true;
  cutInput(name);
  if (st.reconnectTimer) clearTimeout(st.reconnectTimer);
  st.reconnectTimer = null;
  if (st.ws) {
    try {
      st.ws.close();
    } catch (e) {
      // already closing
    }
  }
  wsPool.delete(name);
}

export function closeAllConnections() {
  for (const name of [...wsPool.keys()]) closeWs(name);
}
