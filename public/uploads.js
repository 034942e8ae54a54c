// Files from the browser become files of the user's on the server, and their paths are typed
// into a session. One uploader for every way in: images (the clipboard and the phone's image
// button) go to paste-image and land in the server's temporary directory; any other file (a drop
// on a terminal, the phone's 📎) goes to upload and lands in the session's current directory,
// one file after another with a progress bar, then all paths as one bracketed paste.

import { currentSession } from './current-session.js';
import { sendInput } from './connection.js';

const MAX_IMAGE_BYTES = 100 * 1024 * 1024;
const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

// A path as the shell reads it: as it is when it holds only characters no shell treats
// specially, otherwise in single quotes, with each ' written as '\''.
export function shellQuote(path) {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(path)) return path;
  return "'" + path.replace(/'/g, "'\\''") + "'";
}

// Types the paths into the session as one bracketed paste, separated by spaces.
export function typePaths(session, paths) {
  if (paths.length) sendInput(session, PASTE_START + paths.map(shellQuote).join(' ') + PASTE_END);
}

// A failed request: the server's status and the text of its reply.
class UploadRefused extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

// POSTs body and resolves with the "path" of the JSON reply. onProgress(sent, total) follows
// the request body as it leaves.
function postForPath(url, body, headers, onProgress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    for (const [k, v] of Object.entries(headers)) xhr.setRequestHeader(k, v);
    if (onProgress) xhr.upload.onprogress = (e) => onProgress(e.loaded, e.lengthComputable ? e.total : 0);
    xhr.onload = () => {
      if (xhr.status < 200 || xhr.status > 299) {
        reject(new UploadRefused(xhr.status, xhr.responseText.trim()));
        return;
      }
      try {
        const { path } = JSON.parse(xhr.responseText);
        if (typeof path === 'string' && path) resolve(path);
        else reject(new Error('回复中没有路径'));
      } catch (e) {
        reject(e);
      }
    };
    xhr.onerror = () => reject(new Error('网络错误'));
    xhr.onabort = () => reject(new Error('已取消'));
    xhr.send(body);
  });
}

function readAsDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// An image into the server's temporary directory; resolves with its path.
export async function postImage(file, type) {
  const url = await readAsDataURL(file);
  const body = JSON.stringify({ data: url.slice(url.indexOf(',') + 1), type });
  return postForPath('paste-image', body, { 'Content-Type': 'application/json' });
}

// A file into the session's current directory under its own name; resolves with its path.
export function postFile(file, session, onProgress) {
  const url = 'upload?session=' + encodeURIComponent(session) + '&name=' + encodeURIComponent(file.name);
  return postForPath(url, file, {}, onProgress);
}

function alertFailure(e) {
  if (e instanceof UploadRefused) alert('上传失败 ' + e.status + ': ' + e.message);
  else alert('上传异常: ' + e.message);
}

// The progress bar at the bottom of the window, while files go up.
function progressBar() {
  let box = document.getElementById('upload-progress');
  if (!box) {
    box = document.createElement('div');
    box.id = 'upload-progress';
    box.style.cssText =
      'position:fixed;left:50%;bottom:16px;transform:translateX(-50%);z-index:600;width:min(420px,90vw);' +
      'padding:8px 12px;background:#161b22;border:1px solid #30363d;border-radius:6px;' +
      'color:#c9d1d9;font-size:0.8rem;font-family:inherit;pointer-events:none';
    box.innerHTML =
      '<div class="upload-label" style="overflow:hidden;white-space:nowrap;text-overflow:ellipsis;margin-bottom:6px"></div>' +
      '<div style="height:4px;background:#30363d;border-radius:2px;overflow:hidden">' +
      '<div class="upload-fill" style="height:100%;width:0;background:#58a6ff"></div></div>';
    document.body.appendChild(box);
  }
  const label = box.querySelector('.upload-label');
  const fill = box.querySelector('.upload-fill');
  return {
    show(text, fraction) {
      label.textContent = text;
      fill.style.width = Math.round(Math.min(1, Math.max(0, fraction)) * 100) + '%';
    },
    remove() {
      box.remove();
    },
  };
}

function percent(sent, total) {
  return total ? Math.floor((sent / total) * 100) + '%' : '';
}

// Uploads the files one after another into the session's current directory, showing their
// progress, then types the paths of those that arrived into that session. The first failure
// is shown and stops the rest.
export async function uploadFiles(files, session) {
  files = [...files];
  if (!files.length) return [];
  const bar = progressBar();
  const paths = [];
  try {
    for (const [i, file] of files.entries()) {
      const counter = files.length > 1 ? ' (' + (i + 1) + '/' + files.length + ')' : '';
      const show = (sent, total) => bar.show('上传 ' + file.name + counter + ' ' + percent(sent, total), total ? sent / total : 0);
      show(0, file.size);
      paths.push(await postFile(file, session, show));
    }
  } catch (e) {
    alertFailure(e);
  } finally {
    bar.remove();
  }
  typePaths(session, paths);
  return paths;
}

// The phone's image button: the image path, into the shown session.
export async function handleImageUpload(file) {
  if (!file || file.size > MAX_IMAGE_BYTES) return;
  try {
    typePaths(currentSession(), [await postImage(file, file.type)]);
  } catch (e) {
    alertFailure(e);
  }
}

// The phone's 📎: any file, into the shown session's directory.
export async function handleFileUpload(file) {
  if (file) await uploadFiles([file], currentSession());
}
