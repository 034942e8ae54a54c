// Files picked with the phone keyboard's chooser buttons become files of the user's on the server,
// and their paths are typed into the shown session.

import { currentSession } from './current-session.js';
import { sendInput } from './connection.js';

const MAX_UPLOAD_BYTES = 100 * 1024 * 1024;
const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

function readAsDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export async function handleFileUpload(file) {
  if (!file || file.size > MAX_UPLOAD_BYTES) return;
  try {
    const url = await readAsDataURL(file);
    const res = await fetch('paste-image', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ data: url.slice(url.indexOf(',') + 1), type: file.type }),
    });
    if (!res.ok) {
      alert('上传失败 ' + res.status + ': ' + (await res.text()));
      return;
    }
    const { path } = await res.json();
    if (typeof path === 'string' && path) sendInput(currentSession(), PASTE_START + path + PASTE_END);
  } catch (e) {
    alert('上传异常: ' + e.message);
  }
}
