/*
 * Reads X-Forwarded-Prefix and X-Forwarded-Proto, and honours them only when the peer is a
 * loopback address. The prefix must also pass a per-character check on each segment.
 */
#include "server/forwarded.h"

#include "server/peer_address.h"

namespace corvane {

namespace {
constexpr std::size_t maxPrefixLength = 100;

bool segmentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool fromLocalProxy(const httpRequest& req) { return isLoopbackHost(peerHost(req.peer)); }
}  // namespace

bool validForwardedPrefix(std::string_view value) {
  // A lone "/" is rejected by the length check before any segment is looked at.
  if (value.size() < 2 || value.size() > maxPrefixLength || value[0] != '/') return false;
  std::string_view rest = value.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // A trailing slash leaves an empty last segment, so "/app/" and "//x" are rejected.
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
      if (!segmentChar(c)) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::string forwardedPrefix(const httpRequest& req) {
  auto value = req.header("X-Forwarded-Prefix");
  if (!value || !validForwardedPrefix(*value) || !fromLocalProxy(req)) return {};
  return std::string(*value);
}

bool forwardedHttps(const httpRequest& req) {
  auto value = req.header("X-Forwarded-Proto");
  // The match ignores case, so "HTTPS" counts too. Any other value, or a non-loopback peer, gives
  // false.
  return value && equalsIgnoreCase(*value, "https") && fromLocalProxy(req);
}

}  // namespace corvane
