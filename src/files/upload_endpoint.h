// "/upload?session=NAME&name=FILENAME": the request body becomes a new file in the directory of
// the session's active pane (the user's home when that cannot be learned), written as the user
// (upload_writer.h) while it arrives, under the cleaned name or the first free "-N" variant.
// Replies {"path":"/absolute/path"}. A handler on the connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "base/result.h"
#include "server/http_exchange.h"

namespace corvane {

// The current directory of a session's active pane, as the user's tmux tells it.
using paneDirectoryLookup = std::function<asio::awaitable<result<std::string>>(const sessionData&, std::string_view session)>;

asio::awaitable<void> uploadHandler(httpExchange& exchange, const sessionData& who, paneDirectoryLookup paneDirectory);

}  // namespace corvane
