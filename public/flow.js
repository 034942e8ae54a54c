// Flow control. xterm.js queues what it is given and parses it in slices between frames, so a
// flood that arrives faster than the page can draw would pile up here and keep scrolling past
// long after the program was stopped. Each terminal counts what it has been handed and not yet
// parsed; above HIGH_WATER the server is asked to stop reading the session's terminal, below
// LOW_WATER to go on. Meanwhile tmux drops the output nobody reads and redraws the screen once
// its client reads again, so Ctrl+C answers at once. Output that comes no faster than the page
// draws it never reaches HIGH_WATER and is never held back.

import { pauseOutput } from './connection.js';

// Bytes (characters for text messages), chosen by measurement (bench/terminal_flood.js): the
// time from Ctrl+C in a flood to the prompt grew with the mark (about 0.3 s at 16 KiB, 0.4 s at
// 32 KiB, 0.7-1 s at 64 KiB, 3.4 s at 256 KiB) while the time a long output took to its end did
// not change. 32 KiB still lets a full-screen redraw through without a pause.
export const HIGH_WATER = 32 * 1024;
export const LOW_WATER = 8 * 1024;

const backlog = new WeakMap(); // term -> characters or bytes written and not yet parsed

export function writePaced(name, term, payload) {
  const size = payload.length;
  const pending = (backlog.get(term) || 0) + size;
  backlog.set(term, pending);
  if (pending > HIGH_WATER) pauseOutput(name, true);
  term.write(payload, () => {
    const left = backlog.get(term) - size;
    backlog.set(term, left);
    if (left < LOW_WATER) pauseOutput(name, false);
  });
}
