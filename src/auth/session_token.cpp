/*
 * Builds and checks HS256 session tokens. createSessionToken writes the claims JSON by hand,
 * base64url-encodes it after the fixed header and appends signJWT of "header.claims".
 * parseSessionToken splits the token, compares that signature in constant time before decoding
 * anything, then checks the header, the claims and the expiry, and finally loads the account named
 * by sub. Both read the clock through unixNow unless given a time, and signJWT without a key uses
 * the signing key from the current settings.
 */
#include "auth/session_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <chrono>

#include "auth/system_user.h"
#include "base/base64.h"
#include "base/json_writer.h"
#include "base/settings.h"

namespace corvane {

namespace json = boost::json;

namespace {

// The same for every token: {"alg":"HS256","typ":"JWT"} in base64url.
const std::string& headerPart() {
  // A function-local static, so it is encoded once, on first use, and C++ makes that
  // initialisation thread-safe.
  static const std::string part = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  return part;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A base64url part holding one JSON object.
std::optional<json::object> decodeObject(std::string_view part) {
  // The strict base64url decoder rejects padding and non-zero trailing bits, so a part has only
  // one accepted spelling.
  auto text = base64UrlDecode(part);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  // Valid JSON that is not an object, such as an array or a bare string, is refused as well.
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

// A member that, when present and not null, must have the right JSON type. Absent members
// keep the caller's zero value.
bool readString(const json::object& o, std::string_view key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return true;
  // A present member of the wrong type, such as a number for "sub", fails the whole token and is
  // not treated as absent.
  if (!it->value().is_string()) return false;
  out.assign(it->value().as_string().data(), it->value().as_string().size());
  return true;
}

bool readInt64(const json::object& o, std::string_view key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return true;
  const json::value& v = it->value();
  // Only int64 is accepted, so a double such as 1.7e9 or a quoted number fails.
  if (v.is_int64()) {
    out = v.as_int64();
    return true;
  }
  // Boost.JSON keeps integers above INT64_MAX as uint64; those do not fit.
  return false;
}

}  // namespace

std::string signJWT(std::string_view signingInput, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char emptyKey = 0;
  const void* keyData = key.empty() ? static_cast<const void*>(&emptyKey) : key.data();
  HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(signingInput.data()),
       signingInput.size(), mac, &len);
  // SHA-256 gives 32 bytes: ten full groups make 40 characters and the 2 bytes left make 3 more,
  // so every signature is 43 characters long.
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

std::string signJWT(std::string_view signingInput) { return signJWT(signingInput, currentSettings().signingKey); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the length can end the comparison early, and every genuine signature has the same length.
  if (a.size() != b.size()) return false;
  // Two empty strings compare equal without CRYPTO_memcmp being called.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string createSessionToken(const sessionData& account, std::int64_t now) {
  std::string claims = "{\"sub\":";
  // The name goes through appendJsonString, so quotes, control bytes and invalid UTF-8 in it
  // cannot break the claims JSON.
  appendJsonString(claims, account.Username);
  // For example, now = 1000 gives exp = 1000 + 2592000 = 2593000.
  claims += ",\"exp\":" + std::to_string(now + sessionLifetimeSeconds);
  claims += ",\"iat\":" + std::to_string(now) + "}";
  std::string token = headerPart() + "." + base64UrlEncode(claims);
  // Signs "header.claims" before the final dot is appended, which is the same span
  // parseSessionToken re-signs.
  std::string signature = signJWT(token);
  token += ".";
  token += signature;
  return token;
}

std::string createSessionToken(const sessionData& account) { return createSessionToken(account, unixNow()); }

std::optional<sessionData> parseSessionToken(std::string_view token, std::int64_t now) {
  // Exactly three parts; empty ones fail later.
  auto dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  auto dot2 = token.find('.', dot1 + 1);
  // A token with no dot, one dot, or three or more dots is rejected here.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
  std::string_view header = token.substr(0, dot1);
  std::string_view claims = token.substr(dot1 + 1, dot2 - dot1 - 1);
  std::string_view signature = token.substr(dot2 + 1);

  // The signature first: nothing of an unsigned token is decoded.
  if (!constantTimeEqual(signJWT(token.substr(0, dot2)), signature)) return std::nullopt;

  auto h = decodeObject(header);
  if (!h) return std::nullopt;
  std::string alg, typ;
  if (!readString(*h, "alg", alg) || !readString(*h, "typ", typ)) return std::nullopt;
  // Only HS256: a token that names another algorithm is refused even when signed with our key.
  if (alg != "HS256" || typ != "JWT") return std::nullopt;

  auto c = decodeObject(claims);
  if (!c) return std::nullopt;
  std::string sub;
  std::int64_t exp = 0, iat = 0;
  // iat is only type-checked, and an absent exp stays 0, so a token without exp fails the expiry
  // test below.
  if (!readString(*c, "sub", sub) || !readInt64(*c, "exp", exp) || !readInt64(*c, "iat", iat)) return std::nullopt;
  // An absent sub also ends up here, because readString leaves sub empty.
  if (sub.empty()) return std::nullopt;
  // exp is exclusive: with exp = 2593000, a check at now = 2593000 already fails.
  if (!(now < exp)) return std::nullopt;

  // An unknown name and a failed look-up both end in nullopt, so the caller cannot tell the two
  // apart.
  auto account = lookupSystemUser(sub);
  if (!account) return std::nullopt;
  sessionData s = std::move(account).value();
  s.Expires = exp;
  return s;
}

std::optional<sessionData> parseSessionToken(std::string_view token) { return parseSessionToken(token, unixNow()); }

std::string loginCookie(std::string_view token) {
  // Max-Age equals sessionLifetimeSeconds, so the cookie and the token's exp run out together.
  return "corvane_session=" + std::string(token) + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax";
}

// Max-Age=0 with an empty value makes the browser drop the cookie; Path and the other attributes
// match loginCookie so that the same cookie is replaced.
std::string logoutCookie() { return "corvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"; }

}  // namespace corvane
