// The composition root of the HTTP side: every endpoint of the program in one route table, with
// the security headers and the "/terminal" mount prefix around it.
#pragma once

#include <string_view>

#include "server/http_exchange.h"

namespace corvane {

// The script CDN origin the terminal page loads its emulator from; the policy names it.
inline constexpr std::string_view scriptCdnOrigin = "https://cdn.jsdelivr.net";

void addSecurityHeaders(httpReply& reply);
// The server's one handler. The table is built once, here; the handler may be copied freely.
httpHandler appHandler();

}  // namespace corvane
