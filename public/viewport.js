// The page's height follows the visual viewport: a phone turned on its side, or a system keyboard
// opening or closing, changes the room the terminal has. The terminal refits through the resize
// observer on its wrapper, which also sends the new size.

const listeners = [];

// fn runs after every change of the page's height (and once at the start).
export function onViewportChange(fn) {
  listeners.push(fn);
}

function follow() {
  const vv = window.visualViewport;
  // A pinch zoom also shrinks the visual viewport; the page keeps its height through it.
  if (vv && Math.abs(vv.scale - 1) < 0.01) document.documentElement.style.height = Math.round(vv.height) + 'px';
  for (const fn of listeners) fn();
}

export function followVisualViewport() {
  follow();
  if (window.visualViewport) window.visualViewport.addEventListener('resize', follow);
  window.addEventListener('resize', follow);
  window.addEventListener('orientationchange', follow);
}
