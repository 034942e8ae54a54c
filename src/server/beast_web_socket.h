// Internal to the HTTP layer: turns an accepted connection whose 101 reply has been written
// into a webSocket. Only http_connection.cpp and beast_web_socket.cpp include this.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "server/http_exchange.h"

namespace corvane {

std::unique_ptr<webSocket> makeServerWebSocket(asio::ip::tcp::socket socket);

}  // namespace corvane
