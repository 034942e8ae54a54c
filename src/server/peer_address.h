// The direct peer of a connection ("host:port", "[v6]:port"): its host part, and whether it is
// this machine (a reverse proxy in front of us, whose forwarding headers may be believed).
#pragma once

#include <string>
#include <string_view>

// The host of "host:port" or "[v6]:port" (without brackets); the whole text when it does not split.
std::string peerHost(std::string_view peer);
// 127.0.0.0/8, ::1, and ::ffff:127.x.x.x.
bool isLoopbackHost(const std::string& host);
