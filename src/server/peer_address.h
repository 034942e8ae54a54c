// The direct peer of a connection ("host:port", "[v6]:port"): its host part, and whether it is
// this machine (a reverse proxy in front of us, whose forwarding headers may be believed); and
// whether a forwarded address is an address at all.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The host of "host:port" or "[v6]:port" (without brackets); the whole text when it does not split.
std::string peerHost(std::string_view peer);
// Whether the text is an IPv4 address in dotted-quad form or an IPv6 address (no brackets,
// no zone).
bool isIPAddress(const std::string& text);
// 127.0.0.0/8, ::1, and ::ffff:127.x.x.x.
bool isLoopbackHost(const std::string& host);

}  // namespace corvane
