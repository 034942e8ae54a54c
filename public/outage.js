// The shown session while it has no connection: its terminal is dimmed and a bar in front of it
// says so, counts down to the next try and offers to try now. A key pressed meanwhile is not
// kept for later (connection.js); it makes the socket try at once, and the bar says the key was
// not sent.

import { currentSession } from './current-session.js';
import { connectionState, reconnectNow } from './connection.js';
import { focusCurrent } from './terms.js';

let tick = null;
let keysLostIn = null; // the session whose keys went unsent during this outage

function text(st) {
  const lostNote = keysLostIn === currentSession() ? '（按键未发送）' : '';
  if (st.state === 'waiting') {
    const seconds = Math.max(1, Math.ceil((st.retryAt - Date.now()) / 1000));
    return '连接断开，' + seconds + 's 后重连...' + lostNote;
  }
  return '连接断开，正在重连...' + lostNote;
}

// Draws the bar for the shown session; runs on every change of a connection and each second
// while the bar is up.
export function renderOutage() {
  const st = connectionState(currentSession());
  const offline = st.lost && st.state !== 'open';
  document.getElementById('terminals-wrapper').classList.toggle('offline', offline);
  const bar = document.getElementById('outage');
  bar.classList.toggle('open', offline);
  if (!offline) {
    keysLostIn = null;
    clearInterval(tick);
    tick = null;
    return;
  }
  document.getElementById('outage-text').textContent = text(st);
  if (!tick) tick = setInterval(renderOutage, 1000);
}

// Input for name found no open socket.
export function noteLostInput(name) {
  if (name !== currentSession()) return;
  keysLostIn = name;
  renderOutage();
}

export function bindOutage() {
  document.getElementById('outage-now').addEventListener('click', () => {
    reconnectNow(currentSession());
    renderOutage();
    focusCurrent(); // the keys go on to the terminal, not to the button
  });
}
