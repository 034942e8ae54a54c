// Who is calling: the session cookie turned back into the account, on every request, with no
// cache. Never writes a reply or a log line. Callable from any thread; currentSession may block
// on the name service (the gate runs it on the look-up pool).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "server/http_message.h"

namespace corvane {

inline constexpr std::string_view sessionCookieName = "corvane_session";

// Whether the request carries at least one cookie of that name, whatever its value.
bool hasCookie(const httpRequest& req, std::string_view name);
// The first corvane_session cookie's token, checked, and its account still usable (not locked,
// expired or without a login shell); nullopt when not logged in.
std::optional<sessionData> currentSession(const httpRequest& req);

}  // namespace corvane
