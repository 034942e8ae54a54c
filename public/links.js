// File and URL links in the terminal's text. To come here, attaching to every terminal through
// `linkFeatures`: the two link providers (paths of images and documents open through the server,
// URLs in a new tab), and the look-up of a link under the pointer that the mouse selection of
// clipboard.js tries first.

export const linkFeatures = [];
