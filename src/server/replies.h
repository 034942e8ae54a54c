// The reply conventions every endpoint uses. Each fills the exchange's reply; the HTTP layer
// sends it when the handler returns.
#pragma once

#include <string_view>

#include "server/http_message.h"

namespace corvane {

// status, "text/plain; charset=utf-8", nosniff, the message and one newline. Headers set
// before stay, except Content-Type.
void plainError(httpReply& reply, int status, std::string_view message);
// 302 (or the given status) to target exactly as passed, after the request's redirectPrefix
// when the target is an absolute path; an HTML link body for GET.
void redirect(const httpRequest& req, httpReply& reply, std::string_view target, int status = 302);
// 404 "404 page not found".
void notFound(httpReply& reply);
// 200, "application/json; charset=utf-8", the JSON text and one newline.
void jsonResponse(httpReply& reply, std::string_view json);
// 405 "method not allowed", no Allow header.
void methodNotAllowed(httpReply& reply);

}  // namespace corvane
