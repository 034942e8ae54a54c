// The bridge of one browser terminal: the tmux client on its PTY on one side, the WebSocket on
// the other. Three tasks share it on the connection's strand: the handler's (browser to PTY),
// the reader (PTY output to text messages) and the copier of the client's standard error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "auth/session_data.h"
#include "base/result.h"
#include "server/http_exchange.h"
#include "terminal/tmux_client.h"

namespace corvane {

struct terminalBridge;

// Passes bytes both ways between the browser and the tmux client attached to session name as
// who (started, or the error of its start) until either side ends; then closes the PTY and ends
// the client. The bridge comes back (null when
// the client did not start: the browser has been told why) so that the caller, once it has
// closed the connection, can wait for a reader still blocked in a send.
asio::awaitable<std::shared_ptr<terminalBridge>> runTerminalBridge(webSocket& ws, const sessionData& who,
                                                                   const std::string& name, result<tmuxClient> started);

// Returns once the reader and the copier of a bridge that runTerminalBridge returned have ended.
asio::awaitable<void> terminalBridgeEnded(std::shared_ptr<terminalBridge> b);

}  // namespace corvane
