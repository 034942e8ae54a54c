// Touch devices. On every touch screen a finger on the terminal scrolls through tmux and a tap
// opens a link (`keyboardFeatures`, attached to every terminal). A phone (narrow and touch at
// load) also gets the page's own keyboard, built once at start-up by `startPhoneKeyboard`: the
// system keyboard would cover the terminal and reflow it, so it is kept away from the terminal
// and opens only for the text box that input methods need.

import { isTouch } from './values.js';
import { currentSession } from './current-session.js';
import { sendInput } from './connection.js';
import { termPool, fitCurrent } from './terms.js';
import * as links from './links.js';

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
const MAX_UPLOAD_BYTES = 100 * 1024 * 1024;
const IME_HEIGHT_PX = 35;
const IME_MAX_HEIGHT_PX = 120;
const IME_BLUR_CLOSE_MS = 100; // lets a tap on the send button be handled first
const TAP_SLOP_PX = 10;

// The latches.
export const ckSt = { shift: false, ctrl: false };

// The keys' characters go to the shown session, only while its socket is open.
export function ckSend(text) {
  if (text) sendInput(currentSession(), text);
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

// The text box, for what needs the system keyboard: input methods, dictation, long text.
const ime = { box: null, input: null, typedLen: 0, keyboardWasOpen: false, blurTimer: null };

function buildIME() {
  const style = document.createElement('style');
  style.id = 'ck-ime-style';
  style.textContent = '#ck-ime-input::-webkit-scrollbar { display: none; }';
  document.head.appendChild(style);

  const box = document.createElement('div');
  box.id = 'ck-ime-box';
  const input = document.createElement('textarea');
  input.id = 'ck-ime-input';
  input.rows = 1;
  input.placeholder = '输入内容，回车发送…';
  for (const attr of ['autocomplete', 'autocorrect', 'autocapitalize']) input.setAttribute(attr, 'off');
  input.setAttribute('spellcheck', 'false');
  const send = document.createElement('button');
  send.id = 'ck-ime-send';
  send.textContent = '发送';
  box.append(input, send);
  document.body.appendChild(box);

  input.addEventListener('input', growIME);
  input.addEventListener('keydown', (ev) => {
    // Enter that confirms an input method's candidate belongs to the input method.
    if (ev.key !== 'Enter' || ev.shiftKey || ev.isComposing) return;
    ev.preventDefault();
    closeIME(false);
  });
  input.addEventListener('blur', () => {
    clearTimeout(ime.blurTimer);
    ime.blurTimer = setTimeout(() => closeIME(false), IME_BLUR_CLOSE_MS);
  });
  send.addEventListener('click', () => closeIME(true));
  if (window.visualViewport) window.visualViewport.addEventListener('resize', followSystemKeyboard);

  ime.box = box;
  ime.input = input;
}

function growIME() {
  const input = ime.input;
  input.style.height = IME_HEIGHT_PX + 'px';
  if (input.scrollHeight > IME_HEIGHT_PX) input.style.height = Math.min(input.scrollHeight, IME_MAX_HEIGHT_PX) + 'px';
}

// What was typed on the cursor's line after the last prompt sign and its space.
function typedAfterPrompt() {
  const entry = termPool.get(currentSession());
  if (!entry) return 0;
  const buf = entry.term.buffer.active;
  const line = buf.getLine(buf.baseY + buf.cursorY);
  let text = '';
  for (let x = 0; line && x < buf.cursorX; x++) {
    const cell = line.getCell(x);
    if (cell) text += cell.getChars();
  }
  let cut = 0;
  for (const m of text.matchAll(/[#$%>:›❯]\s/g)) cut = m.index + m[0].length;
  return text.length - cut;
}

function showKeyboard(shown) {
  document.getElementById('custom-keyboard').style.display = shown ? 'flex' : 'none';
}

function openIME() {
  clearTimeout(ime.blurTimer); // a close pending from an earlier blur is not for this opening
  ime.typedLen = typedAfterPrompt();
  ime.input.value = '';
  ime.input.style.height = IME_HEIGHT_PX + 'px';
  ime.keyboardWasOpen = false;
  ime.box.classList.add('open');
  showKeyboard(false);
  document.getElementById('ck-imm').classList.add('ck-on');
  ime.input.focus();
}

// byButton: closed by the send button, which also runs a line typed into an empty prompt.
export function closeIME(byButton) {
  const text = ime.input.value;
  if (text) ckSend(text);
  if (byButton && ime.typedLen === 0) ckSend('\r');
  ime.box.classList.remove('open');
  ime.box.style.transform = '';
  showKeyboard(true);
  ime.input.value = '';
  ime.input.style.height = IME_HEIGHT_PX + 'px';
  document.getElementById('ck-imm').classList.remove('ck-on');
}

// The box rides on the system keyboard, and goes when the keyboard goes.
function followSystemKeyboard() {
  if (!ime.box.classList.contains('open')) return;
  const vv = window.visualViewport;
  const height = Math.max(0, window.innerHeight - vv.offsetTop - vv.height);
  if (height > 0) {
    ime.keyboardWasOpen = true;
    ime.box.style.transform = `translateY(${-height}px)`;
  } else if (ime.keyboardWasOpen) {
    ime.keyboardWasOpen = false;
    closeIME(false);
  }
}

function readAsDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// A picked file becomes a file of the user's on the server, and its path is typed.
export async function handleFileUpload(file) {
  if (!file || file.size > MAX_UPLOAD_BYTES) return;
  try {
    const url = await readAsDataURL(file);
    const res = await fetch('/paste-image', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ data: url.slice(url.indexOf(',') + 1), type: file.type }),
    });
    if (!res.ok) {
      alert('上传失败 ' + res.status + ': ' + (await res.text()));
      return;
    }
    const { path } = await res.json();
    if (typeof path === 'string' && path) ckSend(PASTE_START + path + PASTE_END);
  } catch (e) {
    alert('上传异常: ' + e.message);
  }
}

// Runs once at start-up on a phone.
export function startPhoneKeyboard() {
  ckRender();
  showKeyboard(true);
  // The system keyboard then shrinks only the visual viewport: the terminal keeps its size.
  document.documentElement.style.height = window.innerHeight + 'px';
  buildIME();
  requestAnimationFrame(() => {
    const kb = document.getElementById('custom-keyboard');
    document.getElementById('terminals-wrapper').style.marginBottom = kb.offsetHeight + 'px';
    fitCurrent();
  });
  for (const id of ['kb-file-input', 'kb-any-input']) {
    const input = document.getElementById(id);
    input.addEventListener('change', () => handleFileUpload(input.files[0]));
  }
}

function wheelReports(clicks) {
  const report = ESC + '[<' + (clicks > 0 ? 65 : 64) + ';1;1M';
  return report.repeat(Math.abs(clicks));
}

// A finger on the terminal: a vertical drag turns into wheel reports at column 1, row 1, which
// tmux (its mouse mode on) scrolls its history with, whether or not the program asked for the
// mouse; a tap opens the link under it.
function touchInput({ term, el }, name) {
  let startX = 0;
  let startY = 0;
  let sent = 0;
  const onStart = (ev) => {
    const t = ev.touches[0];
    startX = t.clientX;
    startY = t.clientY;
    sent = 0;
  };
  const onMove = (ev) => {
    const t = ev.touches[0];
    const clickPx = (el.clientHeight / term.rows) * 3; // one wheel click per three rows
    const target = Math.trunc((startY - t.clientY) / clickPx);
    const clicks = target - sent;
    if (clicks === 0) return;
    sendInput(name, wheelReports(clicks));
    sent = target;
  };
  const onEnd = (ev) => {
    sent = 0;
    if (ev.changedTouches.length !== 1) return;
    const t = ev.changedTouches[0];
    if (Math.abs(t.clientX - startX) >= TAP_SLOP_PX || Math.abs(t.clientY - startY) >= TAP_SLOP_PX) return;
    if (typeof links.tryOpenLinkAt === 'function') links.tryOpenLinkAt(startX, startY, name);
  };
  const opts = { passive: true };
  el.addEventListener('touchstart', onStart, opts);
  el.addEventListener('touchmove', onMove, opts);
  el.addEventListener('touchend', onEnd, opts);
  return () => {
    el.removeEventListener('touchstart', onStart, opts);
    el.removeEventListener('touchmove', onMove, opts);
    el.removeEventListener('touchend', onEnd, opts);
  };
}

export const keyboardFeatures = isTouch ? [touchInput] : [];
