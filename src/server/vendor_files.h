// The pinned emulator files the executable carries (vendor/npm/), for a page that cannot or may
// not load them from the CDN.
#pragma once

#include <string>
#include <string_view>

#include "server/http_message.h"

namespace corvane {

// Where the page finds its own copies, relative to the page: the CDN's "/npm/..." paths follow.
inline constexpr std::string_view ownEmulatorBase = "vendor/npm/";

// Serves the embedded file at path (the request path after "/vendor/") with the static-file
// semantics, cached for a year as immutable: a file's path names its exact version.
void vendorHandler(const httpRequest& req, httpReply& reply, std::string_view path);

// The page with every reference to cdnBase (an origin followed by "/npm/") turned into one to
// the page's own copies.
std::string withOwnEmulator(std::string_view page, std::string_view cdnBase);

}  // namespace corvane
