// Getting text out of the terminal. Built: the text view, a session's whole history as plain
// text for the browser's own selection (phones select there). To come here, attaching to every
// terminal through `clipboardFeatures`: Ctrl+C copying the selection, and on devices without
// touch a mouse selection that works while tmux has its mouse mode on.

import { currentSession } from './current-session.js';
import { focusCurrent } from './terms.js';

export const clipboardFeatures = [];

function openTextOverlay() {
  const content = document.getElementById('text-overlay-content');
  content.textContent = '加载中…';
  document.getElementById('text-overlay').classList.add('open');
  fetch('/capture/' + encodeURIComponent(currentSession()))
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

function closeTextOverlay() {
  document.getElementById('text-overlay').classList.remove('open');
  focusCurrent();
}

// The "选择" button of the top bar and the view's close button.
export function bindTextView() {
  document.getElementById('mobile-select-btn').addEventListener('click', openTextOverlay);
  document.getElementById('text-overlay-close').addEventListener('click', closeTextOverlay);
}
