// The logged-in user's tmux sessions over HTTP: list and create ("/sessions"), kill
// ("/sessions/NAME"), the text of a pane ("/capture/NAME") and the directory of the active pane
// ("/cwd?session=NAME"). Every tmux command runs as the user. Stateless handlers on the
// connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "base/result.h"
#include "server/http_exchange.h"

namespace corvane {

// A create request is a small JSON object; anything longer is not one.
inline constexpr std::size_t sessionRequestBodyLimit = 1 << 20;

// Each takes the user the gate let in; name is the rest of the path after the prefix.
asio::awaitable<void> listSessionsHandler(httpExchange& exchange, const sessionData& who);
asio::awaitable<void> createSessionHandler(httpExchange& exchange, const sessionData& who);
asio::awaitable<void> deleteSessionHandler(httpExchange& exchange, const sessionData& who, std::string_view name);
asio::awaitable<void> captureHandler(httpExchange& exchange, const sessionData& who, std::string_view name);
asio::awaitable<void> cwdHandler(httpExchange& exchange, const sessionData& who);

// The current directory of the session's active pane (what "/cwd" answers); "session not
// found" or tmux's failure otherwise. name matched the session-name rule.
asio::awaitable<result<std::string>> activePaneDirectory(const sessionData& who, std::string_view name);

}  // namespace corvane
