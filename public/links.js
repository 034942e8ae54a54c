// File and URL links in the terminal's text: paths of images and documents open through the
// server's views ("/img", "/file"), web addresses in a new tab. Two link providers attach to every
// terminal through `linkFeatures` (they underline what the pointer rests on); `tryOpenLinkAt` is
// what the mouse press (clipboard.js) and the tap (keyboard.js) call. Both read the same links,
// so what is underlined is what a click opens.
//
// A path or an address broken over two screen lines is joined when the second line continues the
// first: a soft wrap, or (tmux redraws with hard line breaks) a first line that runs to its last
// column. Paths join at either; addresses at soft wraps only.

import { currentSession } from './current-session.js';
import { termPool } from './terms.js';

const FILE_RE = /(?:\.\.\/|\.\/|\/|[\w.-]+\/)[^\s\x00-\x1f'"`\\]+\.(?:jpeg|jpg|png|gif|webp|bmp|svg|tiff|tif|avif|md|jsonl|json|zip)/gi;
const URL_RE = /https?:\/\/[^\s\x00-\x1f'"<>[\]\\]+/gi;
// Punctuation that ends a sentence or closes a bracket around an address, not part of it.
const URL_TRAIL_RE = /[.,;:!?)\]>]+$/;

const NON_ASCII_RE = /[^\x00-\x7f]/;

export const IMG_EXTS = ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp', '.svg', '.tiff', '.tif', '.avif'];

// Each cell's characters, a space for a cell without any (the second half of a wide character),
// so that positions in the text are columns.
export function getLineRaw(buf, i, cols, cell) {
  const line = buf.getLine(i);
  if (!line) return '';
  // The emulator's own text of the line is the same when it is all ASCII, one character a cell.
  const quick = line.translateToString(false, 0, cols);
  if (quick.length === cols && !NON_ASCII_RE.test(quick)) return quick;
  let s = '';
  for (let x = 0; x < cols; x++) {
    const c = line.getCell(x, cell);
    s += (c && c.getChars()) || ' ';
  }
  return s;
}

function leadingSpaces(s) {
  return s.length - s.trimStart().length;
}

// Matches of re in a text searched for links of one line, mapped to that line's columns: offset
// is the position of the line's column 0 in the text. In a text of two joined lines, crossAt is
// the position of the join, and only matches that cross it count; -1 for a line alone.
function searchText(re, text, offset, cols, crossAt, found) {
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(text)) !== null) {
    const s = m.index;
    const e = s + m[0].length;
    // Joined texts give only what crosses the join; the rest is the line alone's.
    if (crossAt >= 0 && !(s < crossAt && e > crossAt)) continue;
    const sc = Math.max(0, s - offset);
    const ec = Math.min(cols, e - offset);
    if (ec <= 0 || sc >= cols || ec <= sc) continue;
    found.push({ sc, ec, text: m[0] });
  }
}

function overlaps(a, b) {
  return a.sc < b.ec && b.sc < a.ec;
}

// Links of one kind: those that cross a join come first and win over the line alone's matches
// they overlap (the part of a path on one line is not a path of its own).
function pick(found, blocked) {
  const out = [];
  for (const f of found) {
    if (blocked.some((b) => overlaps(b, f))) continue;
    if (out.some((o) => overlaps(o, f))) continue;
    out.push(f);
  }
  return out;
}

// The file and web-address links of buffer line i, as { files, urls } with 0-based columns
// [sc, ec) and the text to open.
export function lineLinks(term, i) {
  const buf = term.buffer.active;
  const cols = term.cols;
  const line = buf.getLine(i);
  if (!line) return { files: [], urls: [] };
  const cell = buf.getNullCell();
  const raw = getLineRaw(buf, i, cols, cell);
  const trimmed = raw.trimEnd();
  const prev = i > 0 ? buf.getLine(i - 1) : undefined;
  const next = buf.getLine(i + 1);

  // Texts to search: [text, offset, crossAt, addresses too].
  const texts = [];
  if (prev) {
    const prevRaw = getLineRaw(buf, i - 1, cols, cell);
    const p = prevRaw.trimEnd();
    if (p !== '' && (line.isWrapped || p.length === prevRaw.length)) {
      texts.push([p + raw.trimStart(), p.length - leadingSpaces(raw), p.length, line.isWrapped]);
    }
  }
  if (next && trimmed !== '' && (next.isWrapped || trimmed.length === raw.length)) {
    const nextRaw = getLineRaw(buf, i + 1, cols, cell);
    texts.push([trimmed + nextRaw.trimStart(), 0, trimmed.length, next.isWrapped]);
  }
  texts.push([raw, 0, -1, true]);

  const files = [];
  const urls = [];
  const urlSpans = [];
  for (const [text, offset, crossAt, withUrls] of texts) {
    // Every address in the text, joined or not, keeps paths inside it from being links:
    // https://x.org/a.png is an address, never the file //x.org/a.png.
    searchText(URL_RE, text, offset, cols, -1, urlSpans);
    searchText(FILE_RE, text, offset, cols, crossAt, files);
    if (withUrls) searchText(URL_RE, text, offset, cols, crossAt, urls);
  }
  for (const u of urls) u.text = u.text.replace(URL_TRAIL_RE, '');
  return { files: pick(files, urlSpans), urls: pick(urls, []) };
}

// A click opens a link once: the press handler opens it and keeps the press from the emulator,
// so its own activation would only open it again after a press it saw earlier (another button).
let lastOpenedAt = -Infinity;
const OPEN_ONCE_MS = 1000;

function activation(open) {
  return (event) => {
    if (event && event.button !== 0) return;
    if (performance.now() - lastOpenedAt < OPEN_ONCE_MS) return;
    lastOpenedAt = performance.now();
    open();
  };
}

function openUrl(url) {
  window.open(url, '_blank', 'noopener');
}

// The emulator asks both providers for the same line in one go; the second reads the links the
// first found, until the current task ends.
let cached = null;

function cachedLineLinks(term, i) {
  if (cached && cached.term === term && cached.i === i) return cached.links;
  if (!cached) queueMicrotask(() => { cached = null; });
  cached = { term, i, links: lineLinks(term, i) };
  return cached.links;
}

function linkProvider(term, name, kind) {
  return term.registerLinkProvider({
    provideLinks(y, callback) {
      const found = cachedLineLinks(term, y - 1)[kind];
      if (found.length === 0) {
        callback(undefined);
        return;
      }
      callback(found.map((f) => ({
        range: { start: { x: f.sc + 1, y }, end: { x: f.ec, y } },
        text: f.text,
        decorations: { pointerCursor: true, underline: true },
        activate: activation(kind === 'files' ? () => resolveAndOpen(f.text, name) : () => openUrl(f.text)),
      })));
    },
  });
}

function fileAndUrlLinks({ term }, name) {
  const files = linkProvider(term, name, 'files');
  const urls = linkProvider(term, name, 'urls');
  return () => {
    files.dispose();
    urls.dispose();
  };
}

export const linkFeatures = [fileAndUrlLinks];

// The cell of the visible grid under a point of the viewport, clamped to the grid.
export function pxToCell(term, x, y) {
  const screen = term.element && term.element.querySelector('.xterm-screen');
  if (!screen) return { col: 0, row: 0 };
  const box = screen.getBoundingClientRect();
  const clamp = (v, n) => Math.min(n - 1, Math.max(0, v));
  return {
    col: clamp(Math.floor((x - box.left) / (box.width / term.cols)), term.cols),
    row: clamp(Math.floor((y - box.top) / (box.height / term.rows)), term.rows),
  };
}

// Opens the file or address under a point of the viewport; returns whether it did.
export function tryOpenLinkAt(x, y, name = currentSession()) {
  const entry = termPool.get(name);
  if (!entry) return false;
  const { term } = entry;
  const { col, row } = pxToCell(term, x, y);
  // The rows shown, which are not the last ones while the view is scrolled back.
  const { files, urls } = lineLinks(term, term.buffer.active.viewportY + row);
  const covers = (f) => f.sc <= col && col < f.ec;
  const file = files.find(covers);
  const url = file ? null : urls.find(covers);
  if (!file && !url) return false;
  lastOpenedAt = performance.now();
  if (file) resolveAndOpen(file.text, name);
  else openUrl(url.text);
  return true;
}

// Joins a directory and a relative path, resolving "." and "..".
export function joinPath(dir, rel) {
  const parts = [];
  for (const p of (dir + '/' + rel).split('/')) {
    if (p === '' || p === '.') continue;
    if (p === '..') parts.pop();
    else parts.push(p);
  }
  return '/' + parts.join('/');
}

function extensionOf(path) {
  const dot = path.lastIndexOf('.');
  if (dot < 0 || /[./\\]/.test(path.slice(dot + 1))) return '';
  return path.slice(dot).toLowerCase();
}

// Opens a file path in a new tab through the server's image or file view; a relative one is taken
// from the session's current directory, and opens nothing when that cannot be learnt.
export async function resolveAndOpen(path, name = currentSession()) {
  let abs = path;
  if (!path.startsWith('/')) {
    try {
      const res = await fetch('cwd?session=' + encodeURIComponent(name));
      const { cwd } = await res.json();
      if (typeof cwd !== 'string') return;
      abs = joinPath(cwd, path);
    } catch (e) {
      return;
    }
  }
  const view = IMG_EXTS.includes(extensionOf(abs)) ? 'img?path=' : 'file?path=';
  window.open(view + encodeURIComponent(abs), '_blank', 'noopener');
}
