// The completion signal: a session that printed in each of the last three 3-second slices and
// then falls quiet, while nobody touches the page, is marked done; the beep sounds once and the
// title blinks until every done session has been looked at.

import { PAGE_TITLE } from './values.js';
import { currentSession } from './current-session.js';

const BUCKET_MS = 3000;
const BUCKETS = 3;
const IDLE_BEFORE_CHECK_MS = 3000;
const CHECK_EVERY_MS = 1000;
const TITLE_BLINK_MS = 800;

export const activityPool = new Map(); // name -> { timestamps, wasRunning, done }
let lastUserInput = 0;
let titleBlinkTimer = null;

export function recordActivity(name) {
  let rec = activityPool.get(name);
  if (!rec) {
    rec = { timestamps: [], wasRunning: false, done: false };
    activityPool.set(name, rec);
  }
  rec.timestamps.push(Date.now());
}

export function isDone(name) {
  return Boolean(activityPool.get(name)?.done);
}

// Returns whether the session was done.
export function clearDone(name) {
  const rec = activityPool.get(name);
  if (!rec || !rec.done) return false;
  rec.done = false;
  updateTitleBlink();
  return true;
}

// The session's terminal is gone.
export function forgetActivity(name) {
  if (activityPool.delete(name)) updateTitleBlink();
}

export function titleBlinking() {
  return titleBlinkTimer !== null;
}

// Starts the user-input listeners and the periodic check; onDoneChange runs whenever a session's
// done mark is set or cleared by them, onBecameDone(names) with the sessions that became done.
export function startActivityWatch(onDoneChange, onBecameDone = () => {}) {
  const onUserInput = () => {
    lastUserInput = Date.now();
    if (clearDone(currentSession())) onDoneChange();
  };
  for (const type of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart', 'touchmove']) {
    window.addEventListener(type, onUserInput, { capture: true, passive: true });
  }
  setInterval(() => {
    const names = checkActivity();
    if (names.length === 0) return;
    onDoneChange();
    onBecameDone(names);
  }, CHECK_EVERY_MS);
}

// Running: output arrived in each of the last three 3-second slices.
function checkRunning(timestamps, now) {
  const seen = new Array(BUCKETS).fill(false);
  for (const t of timestamps) {
    const bucket = Math.floor((now - t) / BUCKET_MS);
    if (bucket >= 0 && bucket < BUCKETS) seen[bucket] = true;
  }
  return seen.every(Boolean);
}

// Returns the sessions that became done.
function checkActivity() {
  const now = Date.now();
  // Output that follows the user's own typing is an echo, not a job finishing.
  if (now - lastUserInput < IDLE_BEFORE_CHECK_MS) return [];
  const becameDone = [];
  for (const [name, rec] of activityPool) {
    rec.timestamps = rec.timestamps.filter((t) => now - t < BUCKET_MS * BUCKETS);
    const running = checkRunning(rec.timestamps, now);
    if (rec.wasRunning && !running && !rec.done) {
      rec.done = true;
      becameDone.push(name);
    }
    rec.wasRunning = running;
  }
  if (becameDone.length > 0) {
    playBeep();
    updateTitleBlink();
  }
  return becameDone;
}

function playBeep() {
  try {
    const ctx = new (window.AudioContext || window.webkitAudioContext)();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.3, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + 0.6);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.onended = () => ctx.close().catch(() => {});
    osc.start();
    osc.stop(ctx.currentTime + 0.6);
  } catch (e) {
    // no audio: the tab and the title still signal
  }
}

function updateTitleBlink() {
  const anyDone = [...activityPool.values()].some((r) => r.done);
  if (anyDone && !titleBlinkTimer) {
    let showBell = false;
    titleBlinkTimer = setInterval(() => {
      showBell = !showBell;
      document.title = showBell ? '🔔 任务完成' : PAGE_TITLE;
    }, TITLE_BLINK_MS);
  } else if (!anyDone && titleBlinkTimer) {
    clearInterval(titleBlinkTimer);
    titleBlinkTimer = null;
    document.title = PAGE_TITLE;
  }
}
