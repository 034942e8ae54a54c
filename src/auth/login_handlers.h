// The public endpoints of the login flow: the login page, the form submission and logout.
// HTTP handlers; each runs on its connection's strand. PAM and the account lookup of a
// submission run on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_exchange.h"
#include "server/url.h"

namespace corvane {

namespace asio = boost::asio;

// A login form is a few hundred bytes; more is refused before it is buffered.
inline constexpr std::size_t maxLoginFormBytes = std::size_t{64} << 10;
inline constexpr std::size_t maxLoginNameBytes = 128;

// GET /login: "/" for a caller already logged in, else the login page.
asio::awaitable<void> loginPage(httpExchange& ex);
// POST /login: checks the address's lock, the account and the password; sets the session
// cookie and sends the browser to "/", or back to the login page with an error code.
asio::awaitable<void> loginPost(httpExchange& ex);
// Any method: clears the cookie and sends the browser to the login page.
asio::awaitable<void> logout(httpExchange& ex);

// The key of the failed-login table: the peer's host, or for a loopback peer (a reverse proxy
// on this machine) the last element of its X-Forwarded-For when that is an IP address.
std::string clientIP(const httpRequest& req);

// Whether a Content-Type value is a well-formed media type; its type/subtype in lower case.
std::optional<std::string> mediaType(std::string_view contentType);

}  // namespace corvane
