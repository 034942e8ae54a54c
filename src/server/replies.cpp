/*
 * Fills an httpReply for the common outcomes: plain-text errors, redirects carrying an escaped
 * HTML link, 404, 405 and JSON, each setting status, Content-Type and body.
 */
#include "server/replies.h"

#include <string>

namespace corvane {

void plainError(httpReply& reply, int status, std::string_view message) {
  reply.status = status;
  reply.set("Content-Type", "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  // assign replaces any body already written, so only the message and its newline are sent.
  reply.body.assign(message);
  reply.body.push_back('\n');
}

namespace {
// Enough escaping to keep a target inside an href attribute.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      // Both quote characters are escaped so the target cannot close the href attribute.
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}
}  // namespace

void redirect(const httpRequest& req, httpReply& reply, std::string_view to, int status) {
  // A target that is an absolute path is one under the proxy's mount prefix when there is one.
  std::string target(to);
  // With redirectPrefix "/app", "/login" becomes "/app/login", while a relative target such as
  // "../x" stays as passed.
  if (!req.redirectPrefix.empty() && target.starts_with('/')) target.insert(0, req.redirectPrefix);
  reply.status = status;
  reply.set("Location", target);
  // HEAD gets the same Content-Type as GET but no body; other methods get neither.
  if (req.method == "GET" || req.method == "HEAD") reply.set("Content-Type", "text/html; charset=utf-8");
  reply.body.clear();
  if (req.method == "GET") {
    reply.body = "<a href=\"" + htmlEscape(target) + "\">" + std::string(statusText(status)) + "</a>.\n\n";
  }
}

void notFound(httpReply& reply) { plainError(reply, 404, "404 page not found"); }

void jsonResponse(httpReply& reply, std::string_view json) {
  reply.status = 200;
  reply.set("Content-Type", "application/json; charset=utf-8");
  reply.body.assign(json);
  reply.body.push_back('\n');
}

void methodNotAllowed(httpReply& reply) { plainError(reply, 405, "method not allowed"); }

}  // namespace corvane
