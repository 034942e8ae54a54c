// The phone's own keyboard: a phone (narrow and touch at load) gets it, built once at start-up by
// `startPhoneKeyboard`. The system keyboard would cover the terminal and reflow it, so it is kept
// away from the terminal and opens only for the text box that input methods need (text-box.js).

import { currentSession } from './current-session.js';
import { sendInput } from './connection.js';
import { fitCurrent } from './terms.js';
import { buildTextBox, openIME } from './text-box.js';
import { handleFileUpload, handleImageUpload } from './uploads.js';
import { onViewportChange } from './viewport.js';

const ESC = '\x1b';
const DEL = '\x7f';
const PASTE_START = ESC + '[200~';
const PASTE_END = ESC + '[201~';

// Key records: p label and tap character; u, d, l, r the characters of a swipe up, down, left,
// right, with uL, dL, lL, rL their labels; a the action of an action key; w the flex width.
export const CK_ROWS = [
  [
    ...'123456789'.split('').map((p, i) => ({ p, u: '~!@#$%^&*'[i] })),
    { p: '0', u: '(', d: ')' },
  ],
  [
    { p: 'q', u: ESC, uL: 'Esc', d: '\t', dL: 'Tab' },
    { p: 'w', u: '`' },
    ...'ertyuio'.split('').map((p) => ({ p })),
    { p: 'p', u: '+', d: DEL, dL: 'Del' },
  ],
  [
    { spacer: true, w: 0.5 },
    { p: 'a' },
    { p: 's', u: '-', d: '_' },
    { p: 'd', u: '=', d: '+' },
    { p: 'f', u: '{', d: '}' },
    { p: 'g', u: '[', d: ']' },
    { p: 'h', u: '\\', d: '|' },
    { p: 'j', u: ';', d: ':' },
    { p: 'k', u: '"', d: "'" },
    { p: 'l', u: '/', d: '?' },
    { spacer: true, w: 0.5 },
  ],
  [
    { p: '⇧', a: 'shift', w: 1.5 },
    { p: 'z' },
    { p: 'x', u: 'PASTE', uL: 'paste' },
    { p: 'c', u: 'IMG', uL: 'img' },
    { p: 'v', u: ESC + '[A', uL: '↑', d: ESC + '[B', dL: '↓' },
    { p: 'b' },
    { p: 'n', u: ',' },
    { p: 'm', u: '.' },
    { p: '⌫', a: 'bksp', w: 1.5 },
  ],
  [
    { p: '📎', a: 'file' },
    { p: 'Ctrl', a: 'ctrl', w: 1.3 },
    { p: '⌨', a: 'imm' },
    { p: '←', a: 'left' },
    { a: 'space', w: 4.0 },
    { p: '→', a: 'right' },
    { p: 'Enter', a: 'enter', w: 3 },
  ],
];

const KEY_IDS = { shift: 'ck-shift', ctrl: 'ck-ctrl', imm: 'ck-imm' };
// Swipe direction -> [character field, label field, hint class].
const HINTS = { up: ['u', 'uL', 'ck-tl'], down: ['d', 'dL', 'ck-bl'], left: ['l', 'lL', 'ck-tr'], right: ['r', 'rL', 'ck-br'] };

const SWIPE_MIN_PX = 14; // a longer move is a swipe
const REPEAT_FIRST_MS = 400;

// The latches.
export const ckSt = { shift: false, ctrl: false };

// The keys' characters go to the shown session, only while its socket is open.
export function ckSend(text) {
  if (text) sendInput(currentSession(), text);
}

function showKeyboard(shown) {
  document.getElementById('custom-keyboard').style.display = shown ? 'flex' : 'none';
  fitAboveKeys();
}

// The terminal ends where the page's keys begin, so that the cursor row and tmux's status line
// stay in sight. The text box takes the keys' place without moving that end (opening it then
// costs no reflow and no redraw), unless it has grown taller than they are.
let keysHeight = 0;

function fitAboveKeys() {
  const kb = document.getElementById('custom-keyboard');
  const box = document.getElementById('ck-ime-box');
  if (kb.style.display !== 'none') keysHeight = kb.offsetHeight;
  let covered = keysHeight;
  if (box && box.classList.contains('open')) covered = Math.max(covered, box.offsetHeight);
  const wrapper = document.getElementById('terminals-wrapper');
  if (wrapper.style.marginBottom !== covered + 'px') wrapper.style.marginBottom = covered + 'px';
}

function setLatch(which, on) {
  ckSt[which] = on;
  const el = document.getElementById(KEY_IDS[which]);
  if (el) el.classList.toggle('ck-on', on);
}

const ACTIONS = {
  shift: () => setLatch('shift', !ckSt.shift),
  ctrl: () => setLatch('ctrl', !ckSt.ctrl),
  bksp: () => ckSend(DEL),
  enter: () => ckSend('\r'),
  space: () => ckSend(' '),
  left: () => ckSend(ESC + '[D'),
  right: () => ckSend(ESC + '[C'),
  file: () => openChooser('kb-any-input'),
  imm: () => openIME(),
};

function openChooser(id) {
  const input = document.getElementById(id);
  input.value = '';
  input.click();
}

async function pasteClipboard() {
  let text = '';
  try {
    if (window.AndroidClipboard) text = window.AndroidClipboard.readText();
    else if (navigator.clipboard && navigator.clipboard.readText) text = await navigator.clipboard.readText();
  } catch (e) {
    return; // refused: nothing to paste
  }
  if (text) ckSend(PASTE_START + text + PASTE_END);
}

// dir: 'up', 'down', 'left', 'right', or null for a tap.
export function ckPress(key, dir) {
  if (key.a) {
    ACTIONS[key.a]();
    return;
  }
  let ch = dir ? key[HINTS[dir][0]] : key.p;
  if (!ch) return;
  if (ch === 'IMG') {
    openChooser('kb-file-input');
    return;
  }
  if (ch === 'PASTE') {
    pasteClipboard();
    return;
  }
  if (ckSt.shift && !dir && ch >= 'a' && ch <= 'z' && ch.length === 1) {
    ch = ch.toUpperCase();
    setLatch('shift', false);
  }
  if (ckSt.ctrl && ch.length === 1) {
    ch = ch.toLowerCase();
    if (ch >= 'a' && ch <= 'z') ch = String.fromCharCode(ch.charCodeAt(0) - 96);
    setLatch('ctrl', false);
  }
  ckSend(ch);
}

// Auto-repeat of ⌫. One repeat runs at a time, whichever key started it.
let repeatTimer = null;

function startRepeat(key, touch) {
  stopRepeat();
  let count = 0;
  const tick = () => {
    touch.repeated = true;
    ckPress(key, null);
    count++;
    repeatTimer = setTimeout(tick, Math.max(30, 180 - 12 * count));
  };
  repeatTimer = setTimeout(tick, REPEAT_FIRST_MS);
}

function stopRepeat() {
  clearTimeout(repeatTimer);
  repeatTimer = null;
}

function swipeDirection(dx, dy) {
  if (Math.hypot(dx, dy) <= SWIPE_MIN_PX) return null;
  if (Math.abs(dy) >= Math.abs(dx)) return dy < 0 ? 'up' : 'down';
  return dx < 0 ? 'left' : 'right';
}

function bindKeyTouch(el, key) {
  const touch = { x: 0, y: 0, repeated: false };
  el.addEventListener('touchstart', (ev) => {
    const t = ev.changedTouches[0];
    touch.x = t.clientX;
    touch.y = t.clientY;
    touch.repeated = false;
    el.classList.add('ck-dn');
    if (key.a === 'bksp') startRepeat(key, touch);
  }, { passive: true });
  el.addEventListener('touchend', (ev) => {
    ev.preventDefault(); // no click after it
    el.classList.remove('ck-dn');
    stopRepeat();
    if (touch.repeated) return;
    const t = ev.changedTouches[0];
    ckPress(key, swipeDirection(t.clientX - touch.x, t.clientY - touch.y));
  });
  el.addEventListener('touchcancel', () => {
    el.classList.remove('ck-dn');
    stopRepeat();
  });
}

function keyElement(key) {
  const el = document.createElement('div');
  if (key.spacer) {
    el.className = 'ck-gap';
    el.style.flex = `${key.w} 1 0`;
    return el;
  }
  el.className = key.a ? 'ck-key ck-mod' : 'ck-key';
  el.style.flex = `${key.w || 1} 1 0`;
  if (KEY_IDS[key.a]) el.id = KEY_IDS[key.a];
  el.append(key.p || '');
  if (!key.a) {
    for (const [ch, label, cls] of Object.values(HINTS)) {
      const c = key[ch];
      const text = !c ? '' : key[label] || (c.length <= 4 && c !== key.p ? c : '');
      if (!text) continue;
      const hint = document.createElement('span');
      hint.className = 'ck-hint ' + cls;
      hint.textContent = text;
      el.appendChild(hint);
    }
  }
  // The text box and the file chooser must open inside a direct user gesture: a click.
  if (key.a === 'imm' || key.a === 'file') el.addEventListener('click', () => ckPress(key, null));
  else bindKeyTouch(el, key);
  return el;
}

export function ckRender() {
  const kb = document.getElementById('custom-keyboard');
  kb.textContent = '';
  for (const row of CK_ROWS) {
    const rowEl = document.createElement('div');
    rowEl.className = 'ck-row';
    for (const key of row) rowEl.appendChild(keyElement(key));
    kb.appendChild(rowEl);
  }
  setLatch('shift', ckSt.shift);
  setLatch('ctrl', ckSt.ctrl);
}

// Runs once at start-up on a phone.
export function startPhoneKeyboard() {
  ckRender();
  showKeyboard(true);
  buildTextBox({ send: ckSend, showKeys: showKeyboard });
  // The page follows the visual viewport (viewport.js): turned on its side, or with the system
  // keyboard open for the text box, the terminal shrinks to what stays in sight.
  onViewportChange(() => requestAnimationFrame(fitAboveKeys));
  requestAnimationFrame(() => {
    fitAboveKeys();
    fitCurrent();
  });
  for (const [id, upload] of [['kb-file-input', handleImageUpload], ['kb-any-input', handleFileUpload]]) {
    const input = document.getElementById(id);
    input.addEventListener('change', () => upload(input.files[0]));
  }
}
