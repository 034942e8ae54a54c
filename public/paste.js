// Image paste: an image pasted while focus is in the shown terminal is uploaded (uploads.js,
// to paste-image) and the path the server answers is typed into the session as a bracketed
// paste; text pastes stay with the terminal. Its paste listener (capture phase, so that it runs
// before the terminal's own) attaches to every terminal's pane through `pasteFeatures`.
// Failures are silent: the user sees that no path arrived.

import { currentSession } from './current-session.js';
import { postImage, typePaths } from './uploads.js';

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
    postImage(file, type).then(
      // Into the session shown when the answer comes.
      (path) => typePaths(currentSession(), [path]),
      () => {},
    );
  };
  el.addEventListener('paste', onPaste, true);
  return () => el.removeEventListener('paste', onPaste, true);
}

export const pasteFeatures = [imagePaste];
