// "/ws": attaches one browser terminal, over a WebSocket, to one existing tmux session of the
// user the gate let in (who, alive until the handler returns), through a tmux client that runs
// as the user on a PTY of its own. Runs on the connection's strand; the reader task it starts
// runs there too.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "auth/session_data.h"
#include "server/http_exchange.h"

namespace corvane {

asio::awaitable<void> wsHandler(httpExchange& exchange, const sessionData& who);

}  // namespace corvane
