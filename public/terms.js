// The terminals, one per session opened in the page, each in its own pane; hidden panes keep
// their terminals, so switching back shows the screen as it was. (Not named terminals.js: the
// server strips a leading "/terminal" from every path.)

import { TERM_OPTIONS, isMobile, isTouch } from './values.js';
import { currentSession } from './current-session.js';
import { sendInput, sendResize } from './connection.js';
import { forgetActivity } from './activity.js';

export const termPool = new Map(); // name -> { term, fitAddon, el }

// What attaches to every terminal, set once by main.js: each feature is called as
// feature(entry, name) and returns what undoes it.
let features = [];
const attached = new Map(); // name -> the undo of each feature

export function useTerminalFeatures(list) {
  features = list;
}

// Keystrokes go to the session's socket.
export function typedInput({ term }, name) {
  const sub = term.onData((data) => sendInput(name, data));
  return () => sub.dispose();
}

// A terminal and its pane, set up but not yet bound to a session. Setting one up (above all
// its renderer) is the slow part of opening a session, so one is kept ready (`spareTerm`).
function buildTerm() {
  const el = document.createElement('div');
  el.className = 'term-pane opening';
  document.getElementById('terminals-wrapper').appendChild(el);

  const term = new Terminal(TERM_OPTIONS);
  const fitAddon = new FitAddon.FitAddon();
  term.loadAddon(fitAddon);
  term.loadAddon(new ImageAddon.ImageAddon());
  term.open(el);

  // Wide characters and emoji must take the widths the renderers draw them with.
  term.loadAddon(new Unicode11Addon.Unicode11Addon());
  term.unicode.activeVersion = '11';

  if (isMobile && isTouch) {
    // Phones type through the page's own keyboard; the system one must never open.
    term.textarea.setAttribute('inputmode', 'none');
    term.textarea.focus = () => {};
  }

  try {
    const webgl = new WebglAddon.WebglAddon();
    // A browser drops WebGL contexts it cannot keep (too many on one page, a GPU reset): the
    // terminal then draws with the canvas renderer rather than going blank.
    webgl.onContextLoss(() => {
      webgl.dispose();
      term.loadAddon(new CanvasAddon.CanvasAddon());
    });
    term.loadAddon(webgl);
  } catch (e) {
    term.loadAddon(new CanvasAddon.CanvasAddon());
  }

  fitAddon.fit();
  return { term, fitAddon, el };
}

let spareTerm = null;
let spareTimer = null;

export function spareTerminal() {
  return spareTerm;
}

// The next spare is built once the page has settled and the browser is idle, so that it never
// holds up the session being opened now.
function scheduleSpareTerm() {
  if (spareTerm || spareTimer) return;
  spareTimer = setTimeout(() => {
    const build = () => {
      spareTimer = null;
      if (!spareTerm) spareTerm = buildTerm();
    };
    if (window.requestIdleCallback) requestIdleCallback(build, { timeout: 5000 });
    else build();
  }, 1000);
}

export function getOrCreateTerm(name) {
  const existing = termPool.get(name);
  if (existing) return existing;

  let entry = spareTerm;
  spareTerm = null;
  if (entry) entry.fitAddon.fit(); // the page may have changed size since it was built
  else entry = buildTerm();
  entry.el.classList.remove('opening');

  attached.set(name, features.map((attach) => attach(entry, name)));

  termPool.set(name, entry);
  scheduleSpareTerm();
  return entry;
}

// When the session's socket is open, tells the server the terminal's grid size.
export function sendSize(name = currentSession()) {
  const entry = termPool.get(name);
  if (entry) sendResize(name, entry.term.cols, entry.term.rows);
}

export function showTerm(name) {
  for (const [n, e] of termPool) e.el.classList.toggle('active', n === name);
  const entry = termPool.get(name);
  if (!entry) return;
  entry.fitAddon.fit();
  sendSize(name);
  entry.term.focus();
}

// Fits the shown terminal to its pane after a size change.
export function fitCurrent() {
  const entry = termPool.get(currentSession());
  if (!entry) return;
  entry.fitAddon.fit();
  sendSize(currentSession());
}

export function focusCurrent() {
  const entry = termPool.get(currentSession());
  if (entry) entry.term.focus();
}

export function removeTerm(name) {
  const entry = termPool.get(name);
  if (entry) {
    for (const undo of (attached.get(name) || []).reverse()) undo();
    attached.delete(name);
    entry.term.dispose();
    entry.el.remove();
    termPool.delete(name);
  }
  forgetActivity(name);
}
