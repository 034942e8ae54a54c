// The text box of the phone keyboard, for what needs the system keyboard: input methods,
// dictation, long text. `buildTextBox` runs once from the phone keyboard's start-up, which hands
// it the way to type and to show or hide its own keys.

import { currentSession } from './current-session.js';
import { termPool } from './terms.js';

const IME_HEIGHT_PX = 35;
const IME_MAX_HEIGHT_PX = 120;
const IME_BLUR_CLOSE_MS = 100; // lets a tap on the send button be handled first

const ime = { box: null, input: null, typedLen: 0, keyboardWasOpen: false, blurTimer: null, send: null, showKeys: null };

// hooks: send(text) types into the shown session; showKeys(shown) shows or hides the page's keys.
export function buildTextBox(hooks) {
  ime.send = hooks.send;
  ime.showKeys = hooks.showKeys;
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

export function openIME() {
  clearTimeout(ime.blurTimer); // a close pending from an earlier blur is not for this opening
  ime.typedLen = typedAfterPrompt();
  ime.input.value = '';
  ime.input.style.height = IME_HEIGHT_PX + 'px';
  ime.keyboardWasOpen = false;
  ime.box.classList.add('open');
  ime.showKeys(false);
  document.getElementById('ck-imm').classList.add('ck-on');
  ime.input.focus();
}

// byButton: closed by the send button, which also runs a line typed into an empty prompt.
export function closeIME(byButton) {
  const text = ime.input.value;
  if (text) ime.send(text);
  if (byButton && ime.typedLen === 0) ime.send('\r');
  ime.box.classList.remove('open');
  ime.box.style.transform = '';
  ime.showKeys(true);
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
