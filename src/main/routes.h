// The composition root of the HTTP side: every endpoint of the program in one route table, with
// the security headers, the "/terminal" mount prefix and a local proxy's redirect prefix around it.
#pragma once

#include <string>
#include <string_view>

#include "server/http_exchange.h"

namespace corvane {

// The script CDN origin the terminal page loads its emulator from; the policy names it.
inline constexpr std::string_view scriptCdnOrigin = "https://cdn.jsdelivr.net";

// The policy names the CDN only when the page may load from it.
std::string contentSecurityPolicy(bool cdn);
// The server's one handler, for the settings of start-up (where the page's emulator comes
// from). The table is built once, here; the handler may be copied freely.
httpHandler appHandler();

}  // namespace corvane
