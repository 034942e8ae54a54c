// A system notification when a session becomes done while the page is out of sight (hidden, or
// another window in front). The browser's permission is asked once, and only from the bell in
// the top bar, never on load; without it nothing changes. The bell also turns the notifications
// off and on again, a choice kept in local storage.

const OFF_KEY = 'notifyDone';

let switchTo = () => {};

const supported = () => 'Notification' in window;

function turnedOff() {
  try {
    return localStorage.getItem(OFF_KEY) === 'off';
  } catch (e) {
    return false;
  }
}

function setTurnedOff(off) {
  try {
    if (off) localStorage.setItem(OFF_KEY, 'off');
    else localStorage.removeItem(OFF_KEY);
  } catch (e) {
    // the choice lasts for this visit only
  }
}

function renderBell() {
  const bell = document.getElementById('notify-btn');
  if (!supported()) {
    bell.style.display = 'none';
    return;
  }
  const permission = Notification.permission;
  const on = permission === 'granted' && !turnedOff();
  bell.classList.toggle('on', on);
  bell.classList.toggle('blocked', permission === 'denied');
  if (permission === 'denied') bell.title = '浏览器已拒绝通知';
  else if (on) bell.title = '任务完成时发送通知（已开启，点击关闭）';
  else bell.title = '任务完成时发送通知（点击开启）';
}

async function onBell() {
  if (Notification.permission === 'default') {
    try {
      await Notification.requestPermission();
    } catch (e) {
      // an old browser without the promise form: the state is read below all the same
    }
    setTurnedOff(false);
  } else if (Notification.permission === 'granted') {
    setTurnedOff(!turnedOff());
  }
  renderBell();
}

// onSwitch(name): shows that session, as a click on its tab does.
export function bindNotifications(onSwitch) {
  switchTo = onSwitch;
  document.getElementById('notify-btn').addEventListener('click', onBell);
  renderBell();
}

// Sessions that just became done.
export function notifyDone(names) {
  if (!supported() || Notification.permission !== 'granted' || turnedOff()) return;
  if (document.visibilityState === 'visible' && document.hasFocus()) return;
  for (const name of names) {
    try {
      const n = new Notification('🔔 任务完成：' + name, { body: '会话「' + name + '」的输出已停止', tag: 'corvane-done-' + name });
      n.onclick = () => {
        window.focus();
        switchTo(name);
        n.close();
      };
    } catch (e) {
      // a browser that shows notifications only from a service worker: the tab and title signal
    }
  }
}
