// Input on its way to a session's socket. What the user types goes out at once as one message;
// a paste too big for one message (the server takes at most 4 MiB) is cut into messages of at
// most 1 MiB, sent one after another as the socket drains, so that a bracketed paste stays one
// paste for the program: its start marker leaves in the first piece, its end marker in the
// last. Input that arrives meanwhile waits behind it. A socket that drops ends what is left.

export const MAX_MESSAGE_BYTES = 1024 * 1024;
// A message of this many UTF-16 units is under the limit whatever they are (6 bytes for the
// widest JSON escape).
const DIRECT_MAX_UNITS = 64 * 1024;
const PIECE_UNITS = 256 * 1024;
const DRAIN_POLL_MS = 20;
// Smaller pastes go out in a moment; only larger ones show their progress.
export const PROGRESS_FROM_BYTES = 1024 * 1024;

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

const encoder = new TextEncoder();
const boxes = new Map(); // name -> { ws, items, pos, total, sent, timer }

let report = () => {};

// fn(name, { sent, total, state }) with state 'sending', 'done' or 'cut'; bytes of input.
export function onPasteProgress(fn) {
  report = fn;
}

const inputMessage = (data) => JSON.stringify({ type: 'input', data });

// The end of the next piece of text from pos: at most PIECE_UNITS, never between the two halves
// of a surrogate pair, and its message within the limit.
function pieceEnd(text, pos) {
  let units = Math.min(PIECE_UNITS, text.length - pos);
  for (;;) {
    let end = pos + units;
    const code = text.charCodeAt(end - 1);
    if (end < text.length && code >= 0xd800 && code <= 0xdbff) end--;
    if (encoder.encode(inputMessage(text.slice(pos, end))).length <= MAX_MESSAGE_BYTES || units <= 2) return end;
    units = Math.floor(units / 2);
  }
}

const byteLength = (text) => encoder.encode(text).length;

// Sends data on ws, now or in pieces behind what waits already.
export function queueInput(name, ws, data) {
  let box = boxes.get(name);
  if (box && box.ws !== ws) {
    cutInput(name);
    box = null;
  }
  if (!box && data.length <= DIRECT_MAX_UNITS) {
    ws.send(inputMessage(data));
    return;
  }
  if (!box) {
    box = { ws, items: [], pos: 0, total: 0, sent: 0, timer: null };
    boxes.set(name, box);
  }
  box.items.push(data);
  box.total += byteLength(data);
  pump(name);
}

function progress(box) {
  return Math.max(0, box.sent - box.ws.bufferedAmount);
}

function pump(name) {
  const box = boxes.get(name);
  if (!box) return;
  box.timer = null;
  if (box.ws.readyState !== WebSocket.OPEN) return; // the close handler cuts it
  // One piece in the socket's own buffer at a time: the server reads the next only once tmux
  // has taken the last, so a full buffer means the input is waiting there, not here.
  while (box.items.length > 0 && box.ws.bufferedAmount < MAX_MESSAGE_BYTES) {
    const text = box.items[0];
    const end = pieceEnd(text, box.pos);
    const piece = text.slice(box.pos, end);
    box.ws.send(inputMessage(piece));
    box.sent += byteLength(piece);
    box.pos = end;
    if (box.pos >= text.length) {
      box.items.shift();
      box.pos = 0;
    }
  }
  const big = box.total > PROGRESS_FROM_BYTES;
  if (box.items.length === 0 && box.ws.bufferedAmount === 0) {
    boxes.delete(name);
    if (big) report(name, { sent: box.total, total: box.total, state: 'done' });
    return;
  }
  if (big) report(name, { sent: progress(box), total: box.total, state: 'sending' });
  box.timer = setTimeout(() => pump(name), DRAIN_POLL_MS);
}

// The socket of name dropped (or is given up): what it had not sent is not sent later. Returns
// whether a bracketed paste was left open, so that the next socket can close it for the program.
export function cutInput(name) {
  const box = boxes.get(name);
  if (!box) return false;
  boxes.delete(name);
  clearTimeout(box.timer);
  // Open when the start marker has left the page and the end marker has not been handed over.
  // (Bytes of a piece still in the socket's buffer are lost with it; a start marker in them
  // never reached the program.)
  const text = box.items[0];
  const start = text ? text.indexOf(PASTE_START) : -1;
  const end = text ? text.lastIndexOf(PASTE_END) : -1;
  const left = box.pos - Math.max(0, box.ws.bufferedAmount); // roughly, in the current item
  const open = start >= 0 && start < left && end + PASTE_END.length > box.pos;
  if (box.total > PROGRESS_FROM_BYTES || box.items.length > 0) {
    report(name, { sent: progress(box), total: box.total, state: 'cut' });
  }
  return open;
}

export function pasteEndMarker() {
  return PASTE_END;
}
