// Image paste. To come here: an image pasted while focus is in the shown terminal is uploaded
// (POST /paste-image) and the path the server answers is typed into the session as a bracketed
// paste; text pastes stay with the terminal. Its paste listener (capture phase, so that it runs
// before the terminal's own) attaches to every terminal's pane through `pasteFeatures`.

export const pasteFeatures = [];
