#include "auth/current_session.h"

#include "auth/session_token.h"

namespace {

constexpr std::string_view spaces = " \t";

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(spaces);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(spaces);
  return s.substr(b, e - b + 1);
}

// The value of the first cookie of that name, in header order across every Cookie header.
std::optional<std::string_view> firstCookie(const httpRequest& req, std::string_view name) {
  for (const httpHeader& h : req.headers) {
    if (!equalsIgnoreCase(h.name, "Cookie")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = trim(pair.substr(eq + 1));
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
  return parseSessionToken(*token);
}
