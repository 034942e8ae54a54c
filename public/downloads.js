// Downloads the server or a program in the terminal asks for: the JSON control message
// {"type":"download","path":...,"name":...}, and the download sequences (OSC 777 and OSC FILE,
// also inside tmux's pass-through envelope) that the `download` command prints. handleOutput
// (output.js) runs a message `mayHoldDownloadSequence` accepts through `handleDownloadOscText`,
// which cuts the sequences out; a sequence split across messages reaches the terminal's parser,
// where the OSC 777 handler of `downloadFeatures` catches it.

export function mayHoldDownloadSequence(text) {
  return text.includes('\x1b]777;') || text.includes('\x1b]FILE;') || text.includes('\x1bPtmux;');
}

const BASE64_RE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const utf8Decoder = new TextDecoder('utf-8');

// Standard base64 of UTF-8 bytes; a value that is not valid base64 gives the empty text.
function decodeBase64Text(value) {
  if (!BASE64_RE.test(value)) return '';
  const bin = atob(value);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return utf8Decoder.decode(bytes);
}

// "download:" and comma-separated key=value pairs; gives { path, name } or null.
export function parseDownloadOsc(payload) {
  if (!payload.startsWith('download:')) return null;
  const pairs = new Map();
  for (const part of payload.slice('download:'.length).split(',')) {
    const eq = part.indexOf('=');
    if (eq <= 0) continue;
    pairs.set(part.slice(0, eq), part.slice(eq + 1));
  }
  const pick = (key) => {
    const b64 = pairs.get(key + '_b64');
    if (b64) return decodeBase64Text(b64);
    return pairs.get(key) || '';
  };
  const path = pick('path');
  if (!path.startsWith('/')) return null;
  return { path, name: pick('name') };
}

// Returns whether the text was a download request from the server.
export function handleServerMessage(text, term) {
  if (!text.startsWith('{')) return false;
  let msg;
  try {
    msg = JSON.parse(text);
  } catch (e) {
    return false;
  }
  if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return false;
  if (msg.type !== 'download' || typeof msg.path !== 'string' || msg.path === '') return false;
  triggerDownload({ path: msg.path, name: typeof msg.name === 'string' ? msg.name : '' }, term);
  return true;
}

// The server answers with the file as an attachment, so the hidden frame saves it; an error
// reply stays invisible.
export function triggerDownload(req, term) {
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'download?path=' + encodeURIComponent(req.path) + '&name=' + encodeURIComponent(req.name);
  document.body.appendChild(frame);
  setTimeout(() => frame.remove(), 60000);
  if (term) term.writeln('\r\n\x1b[32m[download]\x1b[0m ' + (req.name || req.path));
}

// An introducer, the shortest run up to the first terminator (BEL or ESC "\"). A sequence inside
// tmux's envelope has the same form, so it is found too; what is left of the envelope is a DCS
// that the terminal ignores.
const OSC_777_RE = /\x1b\]777;([\s\S]*?)(?:\x07|\x1b\\)/g;
const OSC_FILE_RE = /\x1b\]FILE;([\s\S]*?)(?:\x07|\x1b\\)/g;

// Cuts every complete download sequence out of the text, starts the downloads they ask for (OSC
// 777 ones first) and returns the rest. Payloads that are no download request go as well.
export function handleDownloadOscText(text, term) {
  const requests = [];
  const cut = (all, payload) => {
    const req = parseDownloadOsc(payload);
    if (req) requests.push(req);
    return '';
  };
  const rest = text.replace(OSC_777_RE, cut).replace(OSC_FILE_RE, cut);
  for (const req of requests) triggerDownload(req, term);
  return rest;
}

// A sequence split across messages escapes the filter; the terminal's parser then hands an OSC
// 777 to this handler. Not a request: another handler (or none) may take it.
function oscDownloadHandler({ term }) {
  const handler = term.parser.registerOscHandler(777, (payload) => {
    const req = parseDownloadOsc(payload);
    if (!req) return false;
    triggerDownload(req, term);
    return true;
  });
  return () => handler.dispose();
}

export const downloadFeatures = [oscDownloadHandler];
