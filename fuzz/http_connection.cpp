// Request lines, headers and bodies through the real HTTP connection code: the input is what a
// client sends on one connection (one request or several kept alive), fed over a socket pair to
// the connection task the listener would start; the io_context runs until the connection ends.
// The handler stands in for the router without its side effects (no PAM, no tmux): it reads the
// session cookie and the query, reads a form body, streams a reply, answers WebSocket handshakes
// and serves the embedded files with their byte ranges.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>

#include "auth/current_session.h"
#include "base/settings.h"
#include "fuzz/socket_pair.h"
#include "server/http_connection.h"
#include "server/static_files.h"
#include "server/url.h"

using namespace corvane;

namespace {

asio::awaitable<void> fuzzHandler(httpExchange& ex) {
  const httpRequest& req = ex.request;
  (void)currentSession(req);
  (void)req.queryParam("user");
  (void)req.header("X-Forwarded-For");
  if (req.path == "/ws") {
    auto ws = co_await ex.upgradeWebSocket();
    (void)ws;
    co_return;
  }
  if (req.method == "POST") {
    auto body = co_await ex.readBody(64 * 1024);
    if (!body) {
      ex.reply.status = 413;
      co_return;
    }
    (void)parseQueryLenient(body.value());
  }
  if (req.path == "/stream") {
    ex.reply.set("Content-Type", "text/plain");
    if (!co_await ex.sendHeaders(std::nullopt)) co_return;
    if (!co_await ex.sendBody(req.target)) co_return;
    (void)co_await ex.sendBody(req.rawQuery);
    co_return;
  }
  staticHandler(req, ex.reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool keyed = [] {
    startupSettings().signingKey = "fuzzing key";
    return true;
  }();
  (void)keyed;
  static const httpHandler handler = fuzzHandler;
  asio::io_context io;
  auto [server, client] = makeSocketPair(io);
  asio::co_spawn(io, serveHttpConnection(std::move(server), "127.0.0.1:40000", handler), asio::detached);
  asio::co_spawn(io, sendAndDrain(client, {reinterpret_cast<const char*>(data), size}), asio::detached);
  io.run();
  return 0;
}
