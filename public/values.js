// Values fixed when the page loads.

export const CORVANE_FRONTEND_VERSION = '20260522-005733';
// Fixed at load: a phone turned sideways keeps its small font and its own keyboard.
export const isMobile = window.matchMedia('(max-width: 768px)').matches;
export const isTouch = 'ontouchstart' in window || navigator.maxTouchPoints > 0;
export const proto = location.protocol === 'https:' ? 'wss' : 'ws';
export const PAGE_TITLE = document.title;

export const SESSION_NAME_RE = /^[a-zA-Z0-9_.@-]+$/;

export const TERM_OPTIONS = {
  cursorBlink: true,
  fontSize: isMobile ? 10 : 14,
  fontFamily: 'monospace',
  theme: {
    background: '#0d1117',
    foreground: '#c9d1d9',
    cursor: '#58a6ff',
    selectionBackground: '#264f78',
    black: '#0d1117',
    red: '#ff7b72',
    green: '#3fb950',
    yellow: '#d29922',
    blue: '#58a6ff',
    magenta: '#bc8cff',
    cyan: '#39c5cf',
    white: '#b1bac4',
    brightBlack: '#6e7681',
    brightRed: '#ffa198',
    brightGreen: '#56d364',
    brightYellow: '#e3b341',
    brightBlue: '#79c0ff',
    brightMagenta: '#d2a8ff',
    brightCyan: '#56d4dd',
    brightWhite: '#f0f6fc',
  },
  scrollback: 5000,
  allowProposedApi: true,
  rescaleOverlappingGlyphs: true,
};
