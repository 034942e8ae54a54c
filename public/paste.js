// Image paste: an image pasted while focus is in the shown terminal is uploaded (POST
// /paste-image) and the path the server answers is typed into the session as a bracketed paste;
// text pastes stay with the terminal. Its paste listener (capture phase, so that it runs before
// the terminal's own) attaches to every terminal's pane through `pasteFeatures`. Failures are
// silent: the user sees that no path arrived.

import { currentSession } from './current-session.js';
import { sendInput } from './connection.js';

async function uploadImage(data, type) {
  try {
    const res = await fetch('paste-image', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ data, type }),
    });
    if (!res.ok) return;
    const { path } = await res.json();
    // Into the session shown when the answer comes.
    if (typeof path === 'string') sendInput(currentSession(), '\x1b[200~' + path + '\x1b[201~');
  } catch (e) {
    // silent
  }
}

function imagePaste({ el }, name) {
  const onPaste = (e) => {
    if (name !== currentSession() || !el.contains(document.activeElement) || !e.clipboardData) return;
    const item = [...e.clipboardData.items].find((it) => it.type.startsWith('image/'));
    if (!item) return;
    e.preventDefault();
    e.stopPropagation();
    // The clipboard's items are only readable within the event.
    const type = item.type;
    const file = item.getAsFile();
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      uploadImage(url.slice(url.indexOf(',') + 1), type);
    };
    reader.readAsDataURL(file);
  };
  el.addEventListener('paste', onPaste, true);
  return () => el.removeEventListener('paste', onPaste, true);
}

export const pasteFeatures = [imagePaste];
