#include "auth/current_session.h"

#include "auth/account_standing.h"
#include "auth/session_token.h"
#include "base/text.h"

namespace corvane {

namespace {

// The value of the first cookie of that name, in header order across every Cookie header.
std::optional<std::string_view> firstCookie(const httpRequest& req, std::string_view name) {
  for (const httpHeader& h : req.headers) {
    if (!equalsIgnoreCase(h.name, "Cookie")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = trimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (trimBlanks(pair.substr(0, eq)) != name) continue;
      std::string_view value = trimBlanks(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

bool hasCookie(const httpRequest& req, std::string_view name) { return firstCookie(req, name).has_value(); }

std::optional<sessionData> currentSession(const httpRequest& req) {
  auto token = firstCookie(req, sessionCookieName);
  if (!token || token->empty()) return std::nullopt;
  auto who = parseSessionToken(*token);
  if (!who) return std::nullopt;
  // A locked, expired or shell-less account is as good as a deleted one; so is one whose state
  // cannot be read.
  auto disabled = accountDisabled(*who);
  if (!disabled || disabled->has_value()) return std::nullopt;
  return who;
}

}  // namespace corvane
