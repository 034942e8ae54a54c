// The session shown, kept in local storage so that the next visit opens it again.

function readStoredSession() {
  try {
    return localStorage.getItem('currentSession') || 'main';
  } catch (e) {
    return 'main';
  }
}

let current = readStoredSession();

export function currentSession() {
  return current;
}

export function setCurrentSession(name) {
  current = name;
  try {
    localStorage.setItem('currentSession', name);
  } catch (e) {
    // Storage may be disabled; the page still works for this visit.
  }
}
