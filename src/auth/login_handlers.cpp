#include "auth/login_handlers.h"

#include "auth/account_policy.h"
#include "auth/login_limits.h"
#include "auth/pam_auth.h"
#include "auth/session_gate.h"
#include "auth/session_token.h"
#include "auth/system_user.h"
#include "base/blocking.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/settings.h"
#include "base/text.h"
#include "server/forwarded.h"
#include "server/peer_address.h"
#include "server/replies.h"
#include "server/static_files.h"

namespace corvane {

namespace {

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
  if (contentType && !trimSpace(*contentType).empty()) {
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

// What the account lookup, the account rules and PAM made of one submission.
struct loginCheck {
  enum { accepted, refused, unavailable } verdict = refused;
  sessionData account;  // accepted: the account record
  std::string trouble;  // unavailable: why, when nobody has logged it yet
};

// Only a wrong name or password, or an account that may not log in, is the user's failure; the
// server's own trouble (a failing name service, an unreadable account file, a PAM stack that
// cannot run) is not, or a descriptor shortage would lock rightful users out. Blocking.
loginCheck checkCredentials(const std::string& name, const std::string& password, bool allowRoot) {
  // The lookup runs for every name; the rest only for a name that could be an account.
  auto found = findLoginAccount(name);
  if (name.empty() || name.size() > maxLoginNameBytes) return {};
  if (!found) return {loginCheck::unavailable, {}, found.err().text};
  if (!found->has_value()) return {};
  sessionData& account = **found;
  auto shells = loginShells();
  if (!shells) return {loginCheck::unavailable, {}, shells.err().text};
  // Refused before PAM, so that no password of such an account can be tried here at all.
  if (auto why = loginRefusal(account, allowRoot, *shells)) {
    logf("login refused for {}: {}", quote(name), *why);
    return {};
  }
  switch (pamAuthenticate(name, password)) {
    case pamOutcome::accepted: return {loginCheck::accepted, std::move(account), {}};
    case pamOutcome::refused: return {};
    case pamOutcome::unavailable: return {loginCheck::unavailable, {}, {}};  // PAM logged why
  }
  return {};
}

// Behind a TLS-terminating proxy on this machine the cookie must never travel over plain HTTP.
std::string forConnection(const httpRequest& req, std::string cookie) {
  if (forwardedHttps(req)) cookie += "; Secure";
  return cookie;
}

}  // namespace

std::optional<std::string> mediaType(std::string_view contentType) {
  std::string_view s = trimSpace(contentType);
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
      // The last element is the one the proxy itself appended. Anything but an address (a
      // proxy that passes the client's header on unchecked) would let each request pick a new
      // key of any size.
      auto comma = forwarded->rfind(',');
      std::string last(trimSpace(comma == std::string_view::npos ? *forwarded : forwarded->substr(comma + 1)));
      if (isIPAddress(last)) return last;
    }
  }
  return host;
}

asio::awaitable<void> loginPage(httpExchange& ex) {
  auto who = co_await resolveSession(ex.request);
  if (who) {
    redirect(ex.request, ex.reply, "/");
    co_return;
  }
  pageHandler(ex.reply, "login.html");
}

asio::awaitable<void> loginPost(httpExchange& ex) {
  auto form = co_await readLoginForm(ex);
  if (!form) {
    plainError(ex.reply, 400, "bad request");
    co_return;
  }

  std::string key = clientIP(ex.request);
  // A locked address is refused before its credentials are looked at, and not counted; so is
  // one whose failures and attempts under way reach the limit. An admitted attempt that ends
  // without fail() or succeed() (the server's own failure, or the client leaving) counts nothing.
  auto admission = processLoginLimits().begin(key);
  if (auto* wait = std::get_if<std::int64_t>(&admission)) {
    redirect(ex.request, ex.reply, "/login?error=2&wait=" + std::to_string(*wait));
    co_return;
  }
  loginAttempt& attempt = std::get<loginAttempt>(admission);

  std::string name = firstValue(*form, "username");
  std::string password = firstValue(*form, "password");
  bool allowRoot = currentSettings().allowRootLogin;
  // The lookup and PAM may block, so neither runs on this I/O thread.
  auto check = [&name, &password, allowRoot] { return checkCredentials(name, password, allowRoot); };
  loginCheck checked = co_await runBlocking(check);
  switch (checked.verdict) {
    case loginCheck::refused:
      attempt.fail();
      redirect(ex.request, ex.reply, "/login?error=1");
      co_return;
    case loginCheck::unavailable:
      if (!checked.trouble.empty()) logf("login check failed for {}: {}", quote(name), checked.trouble);
      plainError(ex.reply, 500, "login check failed");
      co_return;
    case loginCheck::accepted:
      break;
  }
  attempt.succeed();

  ex.reply.add("Set-Cookie", forConnection(ex.request, loginCookie(createSessionToken(checked.account))));
  redirect(ex.request, ex.reply, "/");
}

asio::awaitable<void> logout(httpExchange& ex) {
  ex.reply.add("Set-Cookie", forConnection(ex.request, logoutCookie()));
  redirect(ex.request, ex.reply, "/login");
  co_return;
}

}  // namespace corvane
