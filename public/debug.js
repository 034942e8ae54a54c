// window.corvaneDebug: what tests and benchmarks may read of the page, and the few steps they may
// take in it. The page itself never uses it. Maps are the page's own; read them, do not change
// them.
//   currentSession         the name of the session shown
//   sessions               the session names last listed by the server
//   terminals              Map name -> { term, fitAddon, el }: the xterm.js terminal, its fit addon, its pane
//   spareTerminal          the terminal kept ready for the next session opened ({ term, fitAddon, el }), or null
//   connections            Map name -> { ws, reconnectDelay, reconnectTimer, closed }
//   activity               Map name -> { timestamps, wasRunning, done }: the completion signal's records
//   titleBlinking          whether the title alternates for a done session
//   openTerminal(name)     the terminal of name, created when there is none, without a connection
//   removeTerminal(name)   removes it as closing its session does
//   receive(name, data)    runs a socket message (a text or an ArrayBuffer) through the output pipeline

import { currentSession } from './current-session.js';
import { sessionList } from './sessions.js';
import { termPool, spareTerminal, getOrCreateTerm, removeTerm } from './terms.js';
import { wsPool } from './connection.js';
import { activityPool, titleBlinking } from './activity.js';
import { handleOutput } from './output.js';

export function exposeDebugInterface() {
  window.corvaneDebug = Object.freeze({
    get currentSession() {
      return currentSession();
    },
    get sessions() {
      return sessionList();
    },
    terminals: termPool,
    get spareTerminal() {
      return spareTerminal();
    },
    connections: wsPool,
    activity: activityPool,
    get titleBlinking() {
      return titleBlinking();
    },
    openTerminal: (name) => getOrCreateTerm(name),
    removeTerminal: (name) => removeTerm(name),
    receive: (name, data) => handleOutput(name, data),
  });
}
