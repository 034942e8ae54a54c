// What a reverse proxy on this machine tells about the request it passes on: the path prefix it
// mounts us under and whether the browser came over TLS. Believed only from a loopback peer:
// anyone else could claim either.
#pragma once

#include <string>
#include <string_view>

#include "server/http_message.h"

namespace corvane {

// "/seg" or "/seg/seg/...": at most 100 characters, segments of ASCII letters, digits, "-", "_"
// and ".", none of them "." or "..".
bool validForwardedPrefix(std::string_view value);

// The X-Forwarded-Prefix of a loopback peer when it is valid; empty otherwise.
std::string forwardedPrefix(const httpRequest& req);

// Whether a loopback peer says the browser's connection was https (X-Forwarded-Proto).
bool forwardedHttps(const httpRequest& req);

}  // namespace corvane
