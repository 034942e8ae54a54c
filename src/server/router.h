// The one handler of the HTTP server: security headers, removal of the "/terminal" mount
// prefix, the authentication gate, and dispatch by path through one route table.
#pragma once

#include "server/http_exchange.h"

// The script CDN origin the terminal page loads its emulator from; the policy names it.
inline constexpr std::string_view scriptCdnOrigin = "https://cdn.jsdelivr.net";

void addSecurityHeaders(httpReply& reply);
asio::awaitable<void> router(httpExchange& ex);
