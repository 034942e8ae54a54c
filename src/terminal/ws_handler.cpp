#include "terminal/ws_handler.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/quote.h"
#include "base/settings.h"
#include "server/replies.h"
#include "terminal/origin_check.h"
#include "terminal/terminal_bridge.h"
#include "terminal/tmux.h"

namespace corvane {

namespace {

// Everything before the upgrade, for the user the gate let in. The session name, or nullopt
// when the request is refused (the reply says why).
asio::awaitable<std::optional<std::string>> admit(httpExchange& exchange, const sessionData& who) {
  const httpRequest& req = exchange.request;
  std::string name = req.queryParam("session").value_or("");
  if (name.empty()) name = "main";
  if (!validSessionName(name)) {
    logf("ws invalid session name {} from {}", quote(name), req.peer);
    plainError(exchange.reply, 400, "invalid session");
    co_return std::nullopt;
  }
  // The browser sends the session cookie from any page of the same site, so a page elsewhere
  // could otherwise open a shell as this user, or have tmux run as the user before the refusal.
  if (!originAllowed(req)) {
    logf("ws forbidden origin {} user={} session={} from {}", quote(req.header("Origin").value_or("")),
         who.Username, name, req.peer);
    plainError(exchange.reply, 403, "forbidden origin");
    co_return std::nullopt;
  }
  // The bridge attaches only; sessions are created by the session endpoints. The existence
  // check and the settings share one tmux run, so that opening a terminal waits for one tmux
  // start-up before its client's.
  if (!co_await configureExistingTmuxSession(name, who)) {
    plainError(exchange.reply, 404, "session not found");
    co_return std::nullopt;
  }

  co_return name;
}

}  // namespace

asio::awaitable<void> wsHandler(httpExchange& exchange, const sessionData& who) {
  auto admitted = co_await admit(exchange, who);
  if (!admitted) co_return;
  const std::string& user = who.Username;
  const std::string& name = *admitted;

  auto upgraded = co_await exchange.upgradeWebSocket();
  if (!upgraded) {
    logf("ws upgrade failed user={} session={}: {}", user, name, upgraded.err().text);
    co_return;
  }
  std::unique_ptr<webSocket> ws = std::move(upgraded.value());
  logf("ws connected user={} session={}", user, name);

  std::shared_ptr<terminalBridge> b;
  try {
    b = co_await runTerminalBridge(*ws, who, name);
  } catch (...) {
    // Only the start can throw here: the bridge keeps what its message loop throws to itself.
    logf("ws failed user={} session={}: {}", user, name, exceptionText(std::current_exception()));
  }

  logf("ws closed user={} session={}", user, name);
  ws->close();
  if (b) co_await terminalBridgeEnded(b);
}

}  // namespace corvane
