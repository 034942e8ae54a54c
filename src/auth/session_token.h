// Session tokens: HS256 JSON Web Tokens naming the login name, and the two forms of the
// corvane_session cookie that carries them. Stateless and callable from any thread; the
// signing key is the start-up setting, only read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "base/result.h"

namespace corvane {

inline constexpr std::int64_t sessionLifetimeSeconds = 2592000;  // 30 days

// header.claims.signature for the account's Username, valid for 30 days from now.
std::string createSessionToken(const sessionData& account);
// For a given issue time (Unix seconds); tests use it to make expired tokens.
std::string createSessionToken(const sessionData& account, std::int64_t now);

// The account the token names, with Expires set to its exp; nullopt for a token that is
// malformed, foreign, expired, or names no account.
std::optional<sessionData> parseSessionToken(std::string_view token);
std::optional<sessionData> parseSessionToken(std::string_view token, std::int64_t now);

// base64url (no padding) HMAC-SHA256 of the signing input under the signing key.
std::string signJWT(std::string_view signingInput);
std::string signJWT(std::string_view signingInput, std::string_view key);

// Same length and same bytes; the time taken does not depend on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Set-Cookie values: the login form carrying the token, and the logout form that clears it.
std::string loginCookie(std::string_view token);
std::string logoutCookie();

}  // namespace corvane
