#include "auth/login_handlers.h"

#include "auth/current_session.h"
#include "auth/login_limits.h"
#include "auth/pam_auth.h"
#include "auth/session_token.h"
#include "auth/system_user.h"
#include "base/blocking.h"
#include "base/log.h"
#include "base/quote.h"
#include "server/peer_address.h"
#include "server/replies.h"
#include "server/static_files.h"

namespace {

constexpr std::string_view whiteSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(whiteSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(whiteSpace) - b + 1);
}

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Consumes a token from the front of s; empty when there is none.
std::string_view takeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(static_cast<unsigned char>(s[n]))) ++n;
  auto tok = s.substr(0, n);
  s.remove_prefix(n);
  return tok;
}

// Consumes a quoted-string from the front of s; false when it is malformed or unterminated.
bool takeQuoted(std::string_view& s) {
  if (s.empty() || s[0] != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == s.size()) return false;
      c = static_cast<unsigned char>(s[i]);
      if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
      continue;
    }
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return false;
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
}


// The first value of a field; "" when absent.
std::string firstValue(const std::vector<queryPair>& fields, std::string_view key) {
  for (const queryPair& p : fields)
    if (p.key == key) return p.value;
  return {};
}

// The form of a login submission: the urlencoded body's fields, then the query's. nullopt
// when either cannot be parsed (malformed escape or separator, malformed Content-Type,
// body too large or unreadable).
asio::awaitable<std::optional<std::vector<queryPair>>> readLoginForm(httpExchange& ex) {
  auto query = parseQuery(ex.request.rawQuery);
  if (!query) co_return std::nullopt;
  std::vector<queryPair> fields;
  auto contentType = ex.request.header("Content-Type");
  if (contentType && !trim(*contentType).empty()) {
    auto type = mediaType(*contentType);
    if (!type) co_return std::nullopt;
    // Other body types (JSON, multipart) carry no fields of ours and are not read.
    if (*type == "application/x-www-form-urlencoded") {
      auto body = co_await ex.readBody(maxLoginFormBytes);
      if (!body) co_return std::nullopt;
      auto pairs = parseQuery(*body);
      if (!pairs) co_return std::nullopt;
      fields = std::move(pairs).value();
    }
  }
  for (queryPair& p : query.value()) fields.push_back(std::move(p));
  co_return fields;
}

}  // namespace

std::optional<std::string> mediaType(std::string_view contentType) {
  std::string_view s = trim(contentType);
  std::string_view type = takeToken(s);
  if (type.empty() || s.empty() || s[0] != '/') return std::nullopt;
  s.remove_prefix(1);
  std::string_view subtype = takeToken(s);
  if (subtype.empty()) return std::nullopt;
  std::string result = std::string(type) + "/" + std::string(subtype);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  // Parameters: *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] ).
  for (;;) {
    skipSpace(s);
    if (s.empty()) return result;
    if (s[0] != ';') return std::nullopt;
    s.remove_prefix(1);
    skipSpace(s);
    if (s.empty() || s[0] == ';') continue;
    if (takeToken(s).empty() || s.empty() || s[0] != '=') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '"') {
      if (!takeQuoted(s)) return std::nullopt;
    } else if (takeToken(s).empty()) {
      return std::nullopt;
    }
  }
}

std::string clientIP(const httpRequest& req) {
  std::string host = peerHost(req.peer);
  // Only a proxy on this machine may name the client; anyone else could pick their own key.
  if (isLoopbackHost(host)) {
    auto forwarded = req.header("X-Forwarded-For");
    if (forwarded && !forwarded->empty()) {
      // The last element is the one the proxy itself appended.
      auto comma = forwarded->rfind(',');
      std::string_view last = trim(comma == std::string_view::npos ? *forwarded : forwarded->substr(comma + 1));
      if (!last.empty()) return std::string(last);
    }
  }
  return host;
}

asio::awaitable<void> loginPage(httpExchange& ex) {
  if (currentSession(ex.request)) {
    redirect(ex.request, ex.reply, "/");
    co_return;
  }
  pageHandler(ex.request, ex.reply, "login.html");
}

asio::awaitable<void> loginPost(httpExchange& ex) {
  auto form = co_await readLoginForm(ex);
  if (!form) {
    plainError(ex.request, ex.reply, 400, "bad request");
    co_return;
  }

  loginLimits& limits = processLoginLimits();
  std::string key = clientIP(ex.request);
  // A locked address is refused before its credentials are looked at, and not counted.
  if (auto left = limits.blocked(key)) {
    redirect(ex.request, ex.reply, "/login?error=2&wait=" + std::to_string(*left));
    co_return;
  }

  std::string name = firstValue(*form, "username");
  std::string password = firstValue(*form, "password");

  struct outcome {
    bool ok = false;
    sessionData account;
  };
  // The lookup runs for every name; PAM only for a name that could be an account. Both may
  // block, so neither runs on this I/O thread.
  auto check = [&name, &password]() -> outcome {
    auto account = lookupSystemUser(name);
    if (name.empty() || name.size() > maxLoginNameBytes || !account) return {};
    if (!pamAuthenticate(name, password)) return {};
    return {true, std::move(account).value()};
  };
  outcome checked = co_await runBlocking(check);
  if (!checked.ok) {
    limits.fail(key);
    redirect(ex.request, ex.reply, "/login?error=1");
    co_return;
  }
  limits.success(key);

  auto token = createSessionToken(checked.account);
  if (!token) {
    logf("create session token failed for {}: {}", quote(name), token.err().text);
    plainError(ex.request, ex.reply, 500, "session failed");
    co_return;
  }
  ex.reply.add("Set-Cookie", loginCookie(*token));
  redirect(ex.request, ex.reply, "/");
}

asio::awaitable<void> logout(httpExchange& ex) {
  ex.reply.add("Set-Cookie", logoutCookie());
  redirect(ex.request, ex.reply, "/login");
  co_return;
}
