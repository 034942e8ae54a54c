// Getting text out of the terminal: Ctrl+C copies the selection; on devices without touch, a
// mouse selection that works while tmux has its mouse mode on (left presses never reach the
// terminal, so tmux gets no left clicks or drags; the wheel still scrolls through it); and the
// text view, a session's whole history as plain text for the browser's own selection (phones
// select there). The first two attach to every terminal through `clipboardFeatures`.

import { isTouch } from './values.js';
import { currentSession } from './current-session.js';
import { focusCurrent } from './terms.js';
import { pxToCell, tryOpenLinkAt } from './links.js';

// Ctrl+C with a selection copies it and sends nothing; without one it is the interrupt
// character. Ctrl+Shift+C (key "C") goes to the terminal.
function copyKey({ term }) {
  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== 'keydown' || !e.ctrlKey || e.key !== 'c' || !term.hasSelection()) return true;
    if (navigator.clipboard) navigator.clipboard.writeText(term.getSelection()).catch(() => {});
    term.clearSelection();
    return false;
  });
  return () => term.attachCustomKeyEventHandler(() => true);
}

// The buffer cell under the pointer: the rows shown are not the last ones while the view is
// scrolled back.
function bufferCell(term, e) {
  const { col, row } = pxToCell(term, e.clientX, e.clientY);
  return { col, row: row + term.buffer.active.viewportY };
}

// Listeners in the capture phase, ahead of the terminal's own. A press that opens a link, like
// any other left press, is kept from the terminal: its own link activation would open the link a
// second time. The terminal is focused by hand, since the press no longer does it.
function mouseSelection({ term, el }, name) {
  let start = null;
  const onDown = (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    term.focus();
    start = null;
    if (tryOpenLinkAt(e.clientX, e.clientY, name)) return;
    term.clearSelection();
    start = bufferCell(term, e);
  };
  const onMove = (e) => {
    if (!(e.buttons & 1) || !start) return;
    e.preventDefault();
    e.stopPropagation();
    const end = bufferCell(term, e);
    const length = (end.row - start.row) * term.cols + (end.col - start.col);
    if (length > 0) term.select(start.col, start.row, length);
    else if (length < 0) term.select(end.col, end.row, -length);
  };
  const onUp = (e) => {
    if (e.button === 0) start = null;
  };
  el.addEventListener('mousedown', onDown, true);
  el.addEventListener('mousemove', onMove, true);
  el.addEventListener('mouseup', onUp, true);
  return () => {
    el.removeEventListener('mousedown', onDown, true);
    el.removeEventListener('mousemove', onMove, true);
    el.removeEventListener('mouseup', onUp, true);
  };
}

export const clipboardFeatures = isTouch ? [copyKey] : [mouseSelection, copyKey];

export function openTextOverlay() {
  const content = document.getElementById('text-overlay-content');
  content.textContent = '加载中…';
  document.getElementById('text-overlay').classList.add('open');
  fetch('capture/' + encodeURIComponent(currentSession()))
    .then((res) => res.text())
    .then((text) => {
      content.textContent = text.trimEnd();
    })
    .catch(() => {
      content.textContent = '加载失败';
    })
    .finally(() => {
      requestAnimationFrame(() => {
        const scroll = document.getElementById('text-overlay-scroll');
        scroll.scrollTop = scroll.scrollHeight;
      });
    });
}

export function closeTextOverlay() {
  document.getElementById('text-overlay').classList.remove('open');
  focusCurrent();
}

// The "选择" button of the top bar and the view's close button.
export function bindTextView() {
  document.getElementById('mobile-select-btn').addEventListener('click', openTextOverlay);
  document.getElementById('text-overlay-close').addEventListener('click', closeTextOverlay);
  // Esc closes the view, before the terminal behind it could take the key.
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || !document.getElementById('text-overlay').classList.contains('open')) return;
    ev.preventDefault();
    ev.stopPropagation();
    closeTextOverlay();
  }, true);
}
