// Downloads the server or a program in the terminal asks for. Built: the JSON control message
// {"type":"download","path":...,"name":...}. To come here: the download sequences (OSC 777 and
// OSC FILE, also inside tmux's pass-through envelope), cut out of the output text by a filter that
// handleOutput (output.js) calls for a message `mayHoldDownloadSequence` accepts, and an OSC 777
// handler for a sequence split across messages, which attaches to every terminal through
// `downloadFeatures`.

export const downloadFeatures = [];

export function mayHoldDownloadSequence(text) {
  return text.includes('\x1b]777;') || text.includes('\x1b]FILE;') || text.includes('\x1bPtmux;');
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
  frame.src = '/download?path=' + encodeURIComponent(req.path) + '&name=' + encodeURIComponent(req.name);
  document.body.appendChild(frame);
  setTimeout(() => frame.remove(), 60000);
  if (term) term.writeln('\r\n\x1b[32m[download]\x1b[0m ' + (req.name || req.path));
}
