// What becomes of a large paste: its progress while it is sent, and a plain word when the
// connection dropped before all of it went out. Shown at the top right of the terminal.

import { currentSession } from './current-session.js';

const CUT_SHOWN_MS = 15000;
const DONE_SHOWN_MS = 1500;

let hideTimer = null;

const mib = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

// Called by the outbox (outbox.js) for pastes larger than one message.
export function showPasteProgress(name, { sent, total, state }) {
  const el = document.getElementById('paste-status');
  clearTimeout(hideTimer);
  el.classList.remove('cut');
  el.onclick = null;
  if (state === 'sending') {
    const percent = Math.floor((sent / total) * 100);
    el.textContent = '正在粘贴 ' + mib(sent) + ' / ' + mib(total) + ' MiB（' + percent + '%）';
    el.style.setProperty('--done', percent + '%');
  } else if (state === 'done') {
    el.textContent = '粘贴完成 ' + mib(total) + ' MiB';
    el.style.setProperty('--done', '100%');
    hideTimer = setTimeout(() => el.classList.remove('open'), DONE_SHOWN_MS);
  } else {
    const where = name === currentSession() ? '' : '（会话 ' + name + '）';
    el.textContent = '连接断开，粘贴未完成：只送出约 ' + mib(sent) + ' / ' + mib(total) + ' MiB' + where;
    el.style.setProperty('--done', '0%');
    el.classList.add('cut');
    el.onclick = () => el.classList.remove('open');
    hideTimer = setTimeout(() => el.classList.remove('open'), CUT_SHOWN_MS);
  }
  el.classList.add('open');
}
