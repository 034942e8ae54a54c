// Whether a terminal WebSocket request comes from a page of this server. A browser sends the
// session cookie with a WebSocket request from any page of the same site (another port on the
// same host included), so the page's Origin must name this server exactly.
#pragma once

#include "server/http_message.h"

namespace corvane {

// True without an Origin header (no browser page) or when its host and port are those the
// client asked for: the Host header, or for a peer on a loopback address (a reverse proxy on
// this machine) its X-Forwarded-Host when present.
bool originAllowed(const httpRequest& req);

}  // namespace corvane
