/*
 * Reads the server's start-up settings from environment variables, each with a default and, for
 * malformed values, a logged warning rather than a failure. getenv treats an empty variable as
 * unset, so every resolver here does too. Tool paths come from an explicit variable, then a PATH
 * search, then a fixed fallback; the signing key comes from JWT_SECRET or random bytes.
 */
#include "main/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "base/quote.h"
#include "base/random.h"
#include "base/text.h"
#include "server/clean_path.h"

namespace corvane {

std::string getenv(std::string_view name, std::string_view fallback) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || *v == '\0') return std::string(fallback);
  return v;
}

std::string listenAddr() {
  std::string addr = getenv("ADDR", "");
  if (!addr.empty()) return addr;
  std::string host = getenv("HOST", "127.0.0.1");
  std::string port = getenv("PORT", "4489");
  // Any colon marks an IPv6 literal: HOST=::1 with no PORT gives "[::1]:4489".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

namespace {

bool executableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // AT_EACCESS checks with the effective ids, as exec would. Only when that check itself is
  // unsupported or refused (ENOSYS, EPERM) does any execute bit in the mode count instead.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return true;
  if (errno != ENOSYS && errno != EPERM) return false;
  return (st.st_mode & 0111) != 0;
}

std::string resolveTool(const char* variable, std::string_view name, std::string_view fallback) {
  std::string configured = getenv(variable, "");
  if (!configured.empty()) return configured;
  std::string found = searchPath(name);
  return found.empty() ? std::string(fallback) : found;
}

std::optional<std::string> hexDecode(std::string_view s) {
  // An odd length or any non-hex digit rejects the whole string; "0a1f" gives the two bytes 0x0a
  // and 0x1f.
  if (s.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

std::string searchPath(std::string_view name) {
  std::string path = getenv("PATH", "");
  if (path.empty()) return "";
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry stands for the working directory.
    std::string candidate = cleanSlashPath(std::string(dir.empty() ? std::string_view(".") : dir) + "/" + std::string(name));
    if (executableFile(candidate)) {
      // A match found through a relative entry depends on the working directory, which
      // anybody may have prepared: do not use it.
      return candidate.front() == '/' ? candidate : "";
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

std::string resolveTmuxPath() { return resolveTool("TMUX_PATH", "tmux", "/usr/bin/tmux"); }

std::string resolveSudoPath() { return resolveTool("SUDO_PATH", "sudo", "/usr/bin/sudo"); }

std::string resolveJWTSecret() {
  std::string secret = getenv("JWT_SECRET", "");
  if (!secret.empty()) {
    // Only a hex text of at least 64 digits is used decoded. For example, 32 hex digits decode to
    // 16 bytes, fall short, and are used as their 32 characters instead.
    if (auto key = hexDecode(secret); key && key->size() >= 32) return *key;
    return secret;
  }
  std::string key = randomBytes(32);
  logLine("JWT_SECRET is not set; generated a temporary key, existing login cookies will not survive restart");
  return key;
}

bool resolveAllowRootLogin() {
  std::string value = getenv("ALLOW_ROOT_LOGIN", "0");
  if (value == "1") return true;
  if (value != "0") logf("ALLOW_ROOT_LOGIN={} is not 1 or 0; root login stays refused", quote(value));
  return false;
}

bool resolveLocalAssets() {
  std::string value = getenv("ASSETS", "cdn");
  if (value == "local") return true;
  if (value != "cdn") logf("ASSETS={} is not local or cdn; the page loads its emulator from the CDN", quote(value));
  return false;
}

std::chrono::seconds resolveSeconds(std::string_view name, std::chrono::seconds fallback) {
  std::string value = getenv(name, "");
  if (value.empty()) return fallback;
  long long n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A day at most: past that a typo, not a wish.
  if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 86400) {
    logf("{}={} is not a number of seconds from 1 to 86400; using {}", name, quote(value), fallback.count());
    return fallback;
  }
  return std::chrono::seconds(n);
}

}  // namespace corvane
