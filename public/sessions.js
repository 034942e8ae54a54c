// The session list, kept in step with the server, and what shows it: the tab bar on wide
// screens, the session sheet on narrow ones. Creating, switching and closing sessions.

import { SESSION_NAME_RE } from './values.js';
import { currentSession, setCurrentSession } from './current-session.js';
import { getOrConnect, closeWs, wsPool } from './connection.js';
import { getOrCreateTerm, showTerm, removeTerm } from './terms.js';
import { isDone, clearDone } from './activity.js';
import { renderOutage } from './outage.js';

export const REFRESH_EVERY_MS = 3000;

let sessions = [];

// Terminals can be made only once the emulator is in, which takes up to a few seconds more when
// the CDN fails and the server's own copies are fetched; main.js opens the shown session then.
let emulatorIn = false;
window.corvaneEmulator.then(() => {
  emulatorIn = true;
});

export function sessionList() {
  return sessions;
}

export function fetchSessions() {
  return fetch('sessions')
    .then((res) => {
      if (loginGone(res)) {
        location.assign(res.redirected ? res.url : 'login');
        return null;
      }
      return res.json();
    })
    .then((list) => {
      if (Array.isArray(list)) applySessions(list);
    })
    .catch(() => {}); // the server is away; keep the list as it was
}

// A login that is no longer valid (the server's key changed, the account went) would otherwise
// leave the page retrying for ever.
function loginGone(res) {
  return res.status === 401 || (res.redirected && new URL(res.url).pathname.endsWith('/login'));
}

// Terminal, connection, display. The socket is started first so that the server's work on the
// handshake overlaps the terminal's set-up; no event of it can run before this returns.
export function openSession(name) {
  closedHere.delete(name);
  if (!emulatorIn) return;
  getOrConnect(name);
  getOrCreateTerm(name);
  showTerm(name);
  renderOutage();
}

function applySessions(list) {
  sessions = list;
  if (list.length === 0) {
    setCurrentSession('main');
  } else if (!list.includes(currentSession())) {
    setCurrentSession(list[0]);
    openSession(currentSession());
  }
  renderTabs();
  watchAll();
}

// Every listed session gets its terminal and its socket, not only the shown one, so that the
// completion signal hears them all; their output is paced like the shown one's (flow.js). They
// open one at a time, after the shown session had its moment and while the browser is idle, so
// that they never hold up its first screen. A session closed from this page is not opened
// again behind the user's back.
const WATCH_FIRST_MS = 1000;
const WATCH_GAP_MS = 50;
const closedHere = new Set();
const loadedAt = Date.now();
let watchTimer = null;

function nextUnwatched() {
  return sessions.find((n) => !wsPool.has(n) && !closedHere.has(n) && n !== currentSession());
}

function watchAll() {
  if (watchTimer || !emulatorIn || !nextUnwatched()) return;
  const wait = Math.max(WATCH_GAP_MS, loadedAt + WATCH_FIRST_MS - Date.now());
  watchTimer = setTimeout(() => {
    const open = () => {
      watchTimer = null;
      const name = nextUnwatched();
      if (!name) return;
      getOrConnect(name);
      getOrCreateTerm(name);
      watchAll();
    };
    if (window.requestIdleCallback) requestIdleCallback(open, { timeout: 1000 });
    else open();
  }, wait);
}

let lastRender = '';

// The close mark of a tab or sheet item: closes the session without switching to it.
function closeMark(className, name) {
  const mark = document.createElement('span');
  mark.className = className;
  mark.textContent = '✕';
  mark.title = '关闭会话';
  mark.onclick = (ev) => {
    ev.stopPropagation();
    deleteSession(name);
  };
  return mark;
}

export function renderTabs() {
  // The list is re-read every few seconds; rebuilding identical markup would restart the blink
  // and swallow a click whose press and release straddle the rebuild.
  const current = currentSession();
  const doneNames = sessions.filter((n) => isDone(n));
  const key = JSON.stringify([sessions, current, doneNames]);
  if (key === lastRender) return;
  lastRender = key;

  const tabs = document.getElementById('tabs');
  const scrolled = tabs.scrollLeft;
  tabs.textContent = '';
  for (const name of sessions) {
    const tab = document.createElement('div');
    tab.className = 'tab';
    if (name === current) tab.classList.add('active');
    if (doneNames.includes(name)) tab.classList.add('done');
    tab.dataset.session = name;
    tab.onclick = () => switchSession(name);

    const label = document.createElement('span');
    label.className = 'tab-label';
    label.textContent = name;

    tab.append(label, closeMark('tab-close', name));
    tabs.appendChild(tab);
  }
  const add = document.createElement('div');
  add.className = 'tab-add';
  add.textContent = '+';
  add.title = '新建会话';
  add.onclick = () => createSession();
  tabs.appendChild(add);
  tabs.prepend(moreMark('left'));
  add.before(moreMark('right'));
  tabs.scrollLeft = scrolled;
  revealActiveTab(tabs, add);
  markHiddenTabs();

  document.getElementById('mobile-session-name').textContent = current;

  const list = document.getElementById('modal-session-list');
  list.textContent = '';
  for (const name of sessions) {
    const item = document.createElement('div');
    item.className = 'modal-session-item';
    if (name === current) item.classList.add('active');
    item.dataset.session = name;
    item.onclick = () => {
      switchSession(name);
      closeModal();
    };

    const label = document.createElement('span');
    label.className = 'modal-session-name';
    label.textContent = name;
    item.appendChild(label);

    if (name === current) {
      const check = document.createElement('span');
      check.className = 'modal-session-check';
      check.textContent = '✓';
      item.appendChild(check);
    }

    item.appendChild(closeMark('modal-session-del', name));
    list.appendChild(item);
  }
}

// The marks at the edges of a tab bar that holds more tabs than it shows: a fade over the edge
// and the number of tabs beyond it. A click on one scrolls that way by a bar's width.
function moreMark(side) {
  const mark = document.createElement('div');
  mark.className = 'tab-more tab-more-' + side;
  const label = document.createElement('span');
  mark.appendChild(label);
  label.onclick = (ev) => {
    ev.stopPropagation();
    const tabs = document.getElementById('tabs');
    tabs.scrollBy({ left: (side === 'left' ? -1 : 1) * tabs.clientWidth * 0.8, behavior: 'smooth' });
  };
  return mark;
}

// Counts the tabs cut off at each edge and shows the marks.
export function markHiddenTabs() {
  const tabs = document.getElementById('tabs');
  const add = tabs.querySelector('.tab-add');
  if (!add) return;
  const bar = tabs.getBoundingClientRect();
  const right = bar.left + tabs.clientWidth - add.offsetWidth;
  let before = 0;
  let after = 0;
  for (const tab of tabs.querySelectorAll('.tab')) {
    const box = tab.getBoundingClientRect();
    if (box.left < bar.left - 1) before++;
    else if (box.right > right + 1) after++;
  }
  for (const [side, count] of [['left', before], ['right', after]]) {
    const mark = tabs.querySelector('.tab-more-' + side);
    mark.classList.toggle('shown', count > 0);
    mark.firstChild.textContent = side === 'left' ? '‹ ' + count : count + ' ›';
    mark.title = '还有 ' + count + ' 个会话';
  }
  tabs.querySelector('.tab-more-right').style.right = add.offsetWidth + 'px';
}

// Scrolls the tab bar just enough that the current tab is not under the "+" that stays at its
// right edge, nor cut off at its left.
function revealActiveTab(tabs, add) {
  const tab = tabs.querySelector('.tab.active');
  if (!tab) return;
  const bar = tabs.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  const left = box.left - bar.left; // from the bar's visible left edge
  const overRight = box.right - (bar.left + tabs.clientWidth - add.offsetWidth);
  if (left < 0) tabs.scrollLeft += left;
  else if (overRight > 0) tabs.scrollLeft += overRight;
}

// A mouse wheel turns the tab bar sideways.
function scrollTabsByWheel(ev) {
  const tabs = ev.currentTarget;
  if (ev.deltaX !== 0 || tabs.scrollWidth <= tabs.clientWidth) return;
  ev.preventDefault();
  tabs.scrollLeft += ev.deltaY;
}

export function switchSession(name) {
  if (name === currentSession()) return;
  setCurrentSession(name);
  clearDone(name);
  renderTabs();
  openSession(name);
}

async function createSession() {
  const name = prompt('新会话名称：');
  if (!name) return;
  if (!SESSION_NAME_RE.test(name)) {
    alert('名称只能包含字母、数字、_ . @ -');
    return;
  }
  let res;
  try {
    res = await fetch('sessions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name }),
    });
  } catch (e) {
    alert('创建失败: ' + e.message);
    return;
  }
  if (!res.ok) {
    let text = '';
    try {
      text = await res.text();
    } catch (e) {
      // body lost on the way; the status alone is the news
    }
    alert('创建失败: ' + text);
    return;
  }
  await fetchSessions();
  setCurrentSession(name);
  renderTabs();
  openSession(name);
}

async function deleteSession(name) {
  if (!confirm('确定要关闭会话「' + name + '」吗？')) return;
  closedHere.add(name);
  closeWs(name);
  removeTerm(name);
  try {
    await fetch('sessions/' + encodeURIComponent(name), { method: 'DELETE' });
  } catch (e) {
    return; // the next periodic refresh brings the list back in step
  }
  await fetchSessions();
  if (name === currentSession()) {
    setCurrentSession(sessions.length > 0 ? sessions[0] : 'main');
    renderTabs();
  }
  if (sessions.length > 0) openSession(currentSession());
}

function openModal() {
  document.getElementById('session-modal').classList.add('open');
}

function closeModal() {
  document.getElementById('session-modal').classList.remove('open');
}

// The session button of narrow screens and the controls of the sheet.
export function bindSessionControls() {
  const tabs = document.getElementById('tabs');
  tabs.addEventListener('wheel', scrollTabsByWheel, { passive: false });
  tabs.addEventListener('scroll', markHiddenTabs, { passive: true });
  new ResizeObserver(markHiddenTabs).observe(tabs);
  document.getElementById('mobile-session-btn').addEventListener('click', openModal);
  const modal = document.getElementById('session-modal');
  // A click on the dimmed backdrop itself, not on the sheet, closes it.
  modal.addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeModal();
  });
  modal.querySelector('.modal-close').addEventListener('click', closeModal);
  modal.querySelector('.modal-new-btn').addEventListener('click', () => createSession());
}
