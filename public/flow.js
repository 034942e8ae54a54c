// Flow control. xterm.js queues what it is given and parses it in slices between frames, so a
// flood that arrives faster than the page can draw would pile up here and keep scrolling past
// long after the program was stopped. Each terminal counts what it has been handed and not yet
// parsed; above HIGH_WATER the server is asked to pause the session's output, below LOW_WATER
// to go on. While paused the server still reads the terminal, slowly, which is what makes tmux
// notice that this client is behind: it then drops the flood for it and redraws the screen once
// the flood ends, so Ctrl+C answers at once. The server lets a pause lapse after a few seconds
// unless it is asked again, so a page still behind renews it every PAUSE_RENEW_MS. Output that
// comes no faster than the page draws it never reaches HIGH_WATER and is never held back.

import { pauseOutput, wsPool } from './connection.js';

// Bytes (characters for text messages), chosen by measurement (bench/terminal_flood.js): the
// time from Ctrl+C in a flood to the prompt grew with the mark (about 0.3 s at 16 KiB, 0.4 s at
// 32 KiB, 0.7-1 s at 64 KiB, 3.4 s at 256 KiB) while the time a long output took to its end did
// not change. 32 KiB still lets a full-screen redraw through without a pause.
export const HIGH_WATER = 32 * 1024;
export const LOW_WATER = 8 * 1024;
// Below the server's lapse (5 s), with room for a busy page's late timer.
export const PAUSE_RENEW_MS = 2000;

const backlog = new WeakMap(); // term -> characters or bytes written and not yet parsed
const renewals = new Map(); // session name -> timer renewing its pause

function stopRenewing(name) {
  clearInterval(renewals.get(name));
  renewals.delete(name);
}

function pause(name) {
  pauseOutput(name, true);
  if (renewals.has(name)) return;
  renewals.set(name, setInterval(() => {
    if (wsPool.has(name)) pauseOutput(name, true, true);
    else stopRenewing(name); // the session's tab is gone
  }, PAUSE_RENEW_MS));
}

function resume(name) {
  stopRenewing(name);
  pauseOutput(name, false);
}

export function writePaced(name, term, payload) {
  const size = payload.length;
  const pending = (backlog.get(term) || 0) + size;
  backlog.set(term, pending);
  if (pending > HIGH_WATER) pause(name);
  term.write(payload, () => {
    const left = backlog.get(term) - size;
    backlog.set(term, left);
    if (left < LOW_WATER) resume(name);
  });
}
