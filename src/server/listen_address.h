// The listen address of the server ("host:port", "[v6]:port", ":port" for every interface) made
// into the endpoint to bind. Numeric hosts and ports need no name lookup; names are resolved
// (blocking: called once, at start-up).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "base/result.h"

namespace corvane {

namespace asio = boost::asio;

struct listenEndpoint {
  asio::ip::tcp::endpoint endpoint;
  bool anyHost = false;  // no host given: IPv6 and IPv4 together where the system has IPv6
};

// The error reads like Go's ("address 4489: missing port in address", "lookup nosuch: ...").
result<listenEndpoint> resolveListenAddress(asio::io_context& io, const std::string& address);

}  // namespace corvane
