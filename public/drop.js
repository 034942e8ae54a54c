// Files dropped onto a terminal are uploaded into the current directory of that terminal's
// session (uploads.js) and their paths typed into it. While files are dragged over a pane it
// shows an accent outline. A drop that misses every terminal does nothing, rather than making
// the browser leave the page to show the file.

import { uploadFiles } from './uploads.js';

function carriesFiles(e) {
  return !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');
}

function fileDrop({ el }, name) {
  let depth = 0;  // dragenter and dragleave come for every child element crossed
  const mark = (on) => {
    el.style.outline = on ? '2px dashed #58a6ff' : '';
    el.style.outlineOffset = on ? '-2px' : '';
  };
  const onEnter = (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (depth++ === 0) mark(true);
  };
  const onOver = (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  const onLeave = (e) => {
    if (!carriesFiles(e)) return;
    if (--depth <= 0) {
      depth = 0;
      mark(false);
    }
  };
  const onDrop = (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    depth = 0;
    mark(false);
    const files = [...e.dataTransfer.files];
    if (files.length) uploadFiles(files, name);
  };
  el.addEventListener('dragenter', onEnter);
  el.addEventListener('dragover', onOver);
  el.addEventListener('dragleave', onLeave);
  el.addEventListener('drop', onDrop);
  return () => {
    el.removeEventListener('dragenter', onEnter);
    el.removeEventListener('dragover', onOver);
    el.removeEventListener('dragleave', onLeave);
    el.removeEventListener('drop', onDrop);
    mark(false);
  };
}

export const dropFeatures = [fileDrop];

// Outside the terminals a dropped file would replace the page.
for (const type of ['dragover', 'drop']) {
  window.addEventListener(type, (e) => {
    if (carriesFiles(e) && !e.defaultPrevented) e.preventDefault();
  });
}
