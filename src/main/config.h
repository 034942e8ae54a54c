// Settings read from the environment at start-up: listen address, tool paths, the token
// signing key, whether root may log in, the PAM service, TMPDIR, where the page's emulator comes
// from and the HTTP time limits. Start-up thread only; the results go into the process settings.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "main/dotenv.h"

namespace corvane {

// The variable's value, or fallback when it is unset or empty.
std::string getenv(std::string_view name, std::string_view fallback);

// ADDR, else HOST (127.0.0.1) and PORT (4489) joined, with an IPv6 host in brackets.
std::string listenAddr();

// TMUX_PATH, else tmux found in PATH, else /usr/bin/tmux.
std::string resolveTmuxPath();
// SUDO_PATH, else sudo found in PATH, else /usr/bin/sudo.
std::string resolveSudoPath();

// The first executable file named name in the directories of PATH, as found (not resolved
// further); empty when there is none or when the first one lies in a relative PATH entry.
std::string searchPath(std::string_view name);

// The bytes of the token signing key: JWT_SECRET decoded from hexadecimal when that gives at
// least 32 bytes, else its raw text; when it is unset, 32 random bytes and a warning.
std::string resolveJWTSecret();

// ALLOW_ROOT_LOGIN: "1" lets UID 0 log in; unset, empty or "0" keeps it refused, and any other
// value too, with a warning (a "yes" must not be mistaken for consent either way).
bool resolveAllowRootLogin();

// ASSETS: "local" makes the terminal page load its emulator only from this server; unset, empty
// or "cdn" lets it use the CDN (with this server's copies as the fallback). Any other value
// keeps the CDN, with a warning.
bool resolveLocalAssets();

// A time in whole seconds (1 to 86400) from the variable name; fallback when it is unset, and
// with a warning when it is not such a number.
std::chrono::seconds resolveSeconds(std::string_view name, std::chrono::seconds fallback);

}  // namespace corvane
