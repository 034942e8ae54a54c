/*
 * Splits the listen address into host and port, binds directly when both are numeric, and
 * otherwise asks a blocking resolver with passive flags; the result also records whether no host
 * was given.
 */
#include "server/listen_address.h"

#include <cstdlib>

namespace corvane {

using tcp = asio::ip::tcp;

result<listenEndpoint> resolveListenAddress(asio::io_context& io, const std::string& address) {
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    auto close = address.find("]:");
    if (close == std::string::npos) return error{"address " + address + ": missing port in address"};
    // For "[::1]:80", close is 4, so host is "::1" (from index 1, length 3) and port is "80".
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // Splitting at the last colon means an unbracketed IPv6 address such as "::1:80" leaves colons
    // in host and is refused below.
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return error{"address " + address + ": missing port in address"};
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos) return error{"address " + address + ": too many colons in address"};
  }
  bool anyHost = host.empty();
  boost::system::error_code ec;
  // Numeric hosts and ports need no name lookup.
  auto numericAddr = asio::ip::make_address(anyHost ? "::" : host, ec);
  char* portEnd = nullptr;
  unsigned long portNum = std::strtoul(port.c_str(), &portEnd, 10);
  // A port such as "http" leaves portEnd at its first letter and goes to the resolver, which may
  // know it as a service name.
  if (!ec && !port.empty() && *portEnd == '\0' && portNum <= 65535)
    return listenEndpoint{tcp::endpoint(numericAddr, static_cast<unsigned short>(portNum)), anyHost};
  tcp::resolver resolver(io);
  auto flags = tcp::resolver::passive | tcp::resolver::address_configured;
  // No host: every interface, IPv6 and IPv4 together where the system has IPv6.
  auto results = resolver.resolve(anyHost ? "::" : host, port, flags, ec);
  // Where the system has no IPv6, the "::" lookup fails and the IPv4 wildcard is tried instead.
  if (ec && anyHost) results = resolver.resolve("0.0.0.0", port, flags, ec);
  if (ec || results.empty()) return error{"lookup " + (anyHost ? port : host) + ": " + (ec ? ec.message() : "no such host")};
  // Only the first resolved endpoint is used.
  return listenEndpoint{results.begin()->endpoint(), anyHost};
}

}  // namespace corvane
