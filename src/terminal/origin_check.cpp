/*
 * Decides whether a terminal WebSocket request may proceed by comparing the authority in its
 * Origin header with the authority the client addressed. splitAuthority parses both into a
 * lower-case host and a digit-only port. A missing port on either side takes the default port of
 * the Origin's scheme.
 */
#include "terminal/origin_check.h"

#include "server/peer_address.h"
#include "base/text.h"

#include <cctype>
#include <string>

namespace corvane {

namespace {

struct hostPort {
  std::string host;  // lower case, IPv6 without brackets
  std::string port;  // empty when not given
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<hostPort> splitAuthority(std::string_view a) {
  hostPort hp;
  if (a.empty()) return std::nullopt;
  // In brackets, the host is whatever lies between '[' and ']'. After ']' only nothing or ':port'
  // may follow.
  if (a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = lower(a.substr(1, close - 1));
    a.remove_prefix(close + 1);
    if (a.empty()) return hp;
    if (a.front() != ':') return std::nullopt;
    hp.port = a.substr(1);
  } else {
    // Without brackets, the first colon splits host from port. A second colon, as in a bare IPv6
    // address, is refused, and so is an empty host.
    auto colon = a.find(':');
    hp.host = lower(a.substr(0, colon));
    if (colon != std::string_view::npos) hp.port = a.substr(colon + 1);
    if (hp.host.empty() || hp.port.find(':') != std::string::npos) return std::nullopt;
  }
  // An empty port, as in "a:", passes here and is later given the default port.
  for (char c : hp.port)
    if (c < '0' || c > '9') return std::nullopt;
  return hp;
}

}  // namespace

bool originAllowed(const httpRequest& req) {
  auto origin = req.header("Origin");
  if (!origin) return true;

  // scheme "://" authority, nothing after it ("null" and anything odd are refused).
  auto sep = origin->find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(origin->substr(0, sep));
  std::string defaultPort = scheme == "http" ? "80" : scheme == "https" ? "443" : "";
  if (defaultPort.empty()) return false;
  auto from = splitAuthority(origin->substr(sep + 3));
  if (!from) return false;
  if (from->port.empty()) from->port = defaultPort;

  std::optional<std::string_view> asked;
  // X-Forwarded-Host is used only for loopback peers. A header that is missing or all blanks falls
  // back to Host.
  if (isLoopbackHost(peerHost(req.peer))) {
    auto forwarded = req.header("X-Forwarded-Host");
    if (forwarded && !trimBlanks(*forwarded).empty()) {
      auto comma = forwarded->rfind(',');  // the element the nearest proxy added
      asked = trimBlanks(comma == std::string_view::npos ? *forwarded : forwarded->substr(comma + 1));
    }
  }
  if (!asked) asked = req.header("Host");
  if (!asked) return false;
  auto to = splitAuthority(trimBlanks(*asked));
  if (!to) return false;
  if (to->port.empty()) to->port = defaultPort;
  // Hosts are compared as lower-cased strings, so an IP address and a name for the same machine do
  // not match.
  return from->host == to->host && from->port == to->port;
}

}  // namespace corvane
