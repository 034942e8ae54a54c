// Touch devices. To come here: the touch handlers (scrolling and selecting with a finger), which
// attach to every terminal through `keyboardFeatures`, and the page's own on-screen keyboard,
// built once at start-up (main.js) when the page loaded as a phone (`isMobile` and `isTouch`).

export const keyboardFeatures = [];
