// The embedded pages and static files of public/.
#pragma once

#include <string_view>

#include "server/http_message.h"

namespace corvane {

// Serves a page of the embedded directory as HTML (404 "not found" when it is missing).
void pageHandler(httpReply& reply, std::string_view pageName);
// Serves the text of a page as HTML.
void pageBytes(httpReply& reply, std::string_view html);
// Serves every other embedded file under its own name, for any method, with byte ranges.
void staticHandler(const httpRequest& req, httpReply& reply);
// The bytes of one file with the static-file semantics: the type from the name, byte ranges.
void serveFileBytes(const httpRequest& req, httpReply& reply, std::string_view name, std::string_view bytes);
// "image/png", "text/javascript; charset=utf-8", ... from the name's extension; sniffed otherwise.
std::string_view contentTypeFor(std::string_view name, std::string_view bytes);

}  // namespace corvane
