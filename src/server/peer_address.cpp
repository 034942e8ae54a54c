#include "server/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace corvane {

bool isIPAddress(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  // inet_pton reads a C string: "192.0.2.1\0..." would pass for an address and be a new key.
  if (text.find('\0') != std::string::npos) return false;
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

bool isLoopbackHost(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x is the IPv4 loopback seen through an IPv6 socket.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// The host of "host:port" or "[v6]:port"; the whole text when it does not split.
std::string peerHost(std::string_view peer) {
  if (!peer.empty() && peer[0] == '[') {
    auto close = peer.find(']');
    if (close != std::string_view::npos && close + 1 < peer.size() && peer[close + 1] == ':')
      return std::string(peer.substr(1, close - 1));
    return std::string(peer);
  }
  auto colon = peer.rfind(':');
  // More than one colon without brackets is an IPv6 address with no port: no split.
  if (colon == std::string_view::npos || peer.substr(0, colon).find(':') != std::string_view::npos)
    return std::string(peer);
  return std::string(peer.substr(0, colon));
}

}  // namespace corvane
