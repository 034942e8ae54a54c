// What a session's socket delivers, into its terminal: control messages apart, output written,
// its arrival recorded for the completion signal.

import { currentSession } from './current-session.js';
import { termPool } from './terms.js';
import { recordActivity } from './activity.js';
import { handleServerMessage, mayHoldDownloadSequence, handleDownloadOscText } from './downloads.js';
import { writePaced } from './flow.js';

const utf8Decoder = new TextDecoder('utf-8');

export function handleOutput(name, data) {
  const entry = termPool.get(name);
  const term = entry ? entry.term : null;
  const bytes = typeof data === 'string' ? null : new Uint8Array(data);
  const text = bytes ? utf8Decoder.decode(bytes) : data;

  if (handleServerMessage(text, term)) return;

  // A message that may hold download sequences is written as its text, cleared of them; any
  // other binary one byte for byte, so that a character cut between two messages is joined by
  // the terminal.
  const payload = mayHoldDownloadSequence(text) ? handleDownloadOscText(text, term) : bytes || text;
  if (payload.length > 0 && term) writePaced(name, term, payload);

  recordActivity(name);
}

// A socket dropped: the shown session says when it retries; the others retry silently.
export function announceRetry(name, delayMs) {
  if (name !== currentSession()) return;
  const entry = termPool.get(name);
  if (entry) entry.term.writeln('\r\n\x1b[33m[连接断开，' + delayMs / 1000 + 's 后重连...]\x1b[0m');
}
