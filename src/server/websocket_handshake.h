// The checks a WebSocket upgrade request must pass, in the order clients can rely on for the
// status they get back, and the Sec-WebSocket-Accept value of the 101 reply.
#pragma once

#include <string>
#include <variant>

#include "server/http_message.h"

namespace corvane {

struct handshakeRefusal {
  int status;       // 400 or 405
  std::string why;  // for the log line
};

// The Sec-WebSocket-Accept value when the request is a valid handshake, else the refusal.
std::variant<std::string, handshakeRefusal> checkWebSocketHandshake(const httpRequest& req);

// Whether a comma-separated header (all its occurrences) holds the token, ignoring case.
bool headerHasToken(const httpRequest& req, std::string_view name, std::string_view token);

}  // namespace corvane
