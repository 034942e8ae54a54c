// The session list, kept in step with the server, and what shows it: the tab bar on wide
// screens, the session sheet on narrow ones. Creating, switching and closing sessions.

import { SESSION_NAME_RE } from './values.js';
import { currentSession, setCurrentSession } from './current-session.js';
import { getOrConnect, closeWs } from './connection.js';
import { getOrCreateTerm, showTerm, removeTerm } from './terms.js';
import { isDone, clearDone } from './activity.js';

export const REFRESH_EVERY_MS = 3000;

let sessions = [];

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
  getOrConnect(name);
  getOrCreateTerm(name);
  showTerm(name);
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
  tabs.scrollLeft = scrolled;
  revealActiveTab(tabs, add);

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

function switchSession(name) {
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
  document.getElementById('tabs').addEventListener('wheel', scrollTabsByWheel, { passive: false });
  document.getElementById('mobile-session-btn').addEventListener('click', openModal);
  const modal = document.getElementById('session-modal');
  // A click on the dimmed backdrop itself, not on the sheet, closes it.
  modal.addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeModal();
  });
  modal.querySelector('.modal-close').addEventListener('click', closeModal);
  modal.querySelector('.modal-new-btn').addEventListener('click', () => createSession());
}
