// Reading a file for a browser with the rights of its user: "/bin/cat" with the path as its
// only argument, started as the user. Before cat runs, the started child (already the user)
// learns the file's status and opens it for reading, so that every refusal is answered
// before the status line; then cat's output flows into the reply without being held here.
// Called from a handler on the connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "process/child_process.h"
#include "server/http_exchange.h"

namespace corvane {

// Starts the reader. Answers every refusal itself and returns nullopt: 404 "404 page not
// found" when the status cannot be learned, 400 notRegularMessage for anything but a regular
// file, 500 op " failed" when the output pipe cannot be made, 403 op " failed: " and the reason
// when cat cannot be started or the file cannot be opened for reading. The reader's
// checkedFile().size is the file's size.
asio::awaitable<std::optional<childOutput>> startUserFileReader(httpExchange& exchange, const std::string& path,
                                                                std::string_view op, std::string_view notRegularMessage,
                                                                const sessionData& who);

// Sends the reply's headers with the file's size as Content-Length, then the reader's output
// as the body. A failed copy (the client went away) ends the reader at once and is logged as
// "OP copy failed ..."; a failed command as "OP command failed ... stderr=...".
asio::awaitable<void> streamUserReadableFile(httpExchange& exchange, childOutput reader, const std::string& path,
                                             std::string_view op, const sessionData& who);

}  // namespace corvane
