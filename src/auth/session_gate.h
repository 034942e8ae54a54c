// The gate in front of every endpoint of a logged-in user: the session cookie turned into the
// account, with the look-up run on the look-up pool, never on an I/O thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "auth/session_data.h"
#include "server/http_exchange.h"

namespace corvane {

// The caller's account, or nullopt when not logged in. Writes no reply.
asio::awaitable<std::optional<sessionData>> resolveSession(const httpRequest& req);

// The account, or nullopt with the refusal written: "/ws" gets 401 and a log line, every other
// path a redirect to the login page.
asio::awaitable<std::optional<sessionData>> sessionGate(httpExchange& ex);

}  // namespace corvane
