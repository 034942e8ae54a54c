// Touch scrolling and taps on every touch screen: attached to every terminal through
// `touchFeatures`.

import { isTouch } from './values.js';
import { sendInput } from './connection.js';
import * as links from './links.js';

const ESC = '\x1b';
const TAP_SLOP_PX = 10;

function wheelReports(clicks) {
  const report = ESC + '[<' + (clicks > 0 ? 65 : 64) + ';1;1M';
  return report.repeat(Math.abs(clicks));
}

// A finger on the terminal: a vertical drag turns into wheel reports at column 1, row 1, which
// tmux (its mouse mode on) scrolls its history with, whether or not the program asked for the
// mouse; a tap opens the link under it.
function touchInput({ term, el }, name) {
  let startX = 0;
  let startY = 0;
  let sent = 0;
  const onStart = (ev) => {
    const t = ev.touches[0];
    startX = t.clientX;
    startY = t.clientY;
    sent = 0;
  };
  const onMove = (ev) => {
    const t = ev.touches[0];
    const clickPx = (el.clientHeight / term.rows) * 3; // one wheel click per three rows
    const target = Math.trunc((startY - t.clientY) / clickPx);
    const clicks = target - sent;
    if (clicks === 0) return;
    sendInput(name, wheelReports(clicks));
    sent = target;
  };
  const onEnd = (ev) => {
    sent = 0;
    if (ev.changedTouches.length !== 1) return;
    const t = ev.changedTouches[0];
    if (Math.abs(t.clientX - startX) >= TAP_SLOP_PX || Math.abs(t.clientY - startY) >= TAP_SLOP_PX) return;
    if (typeof links.tryOpenLinkAt === 'function') links.tryOpenLinkAt(startX, startY, name);
  };
  const opts = { passive: true };
  el.addEventListener('touchstart', onStart, opts);
  el.addEventListener('touchmove', onMove, opts);
  el.addEventListener('touchend', onEnd, opts);
  return () => {
    el.removeEventListener('touchstart', onStart, opts);
    el.removeEventListener('touchmove', onMove, opts);
    el.removeEventListener('touchend', onEnd, opts);
  };
}

export const touchFeatures = isTouch ? [touchInput] : [];
