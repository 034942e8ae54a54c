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

// What admission found: the session name and the tmux client, already attached (or the error
// of its start, which the browser is told after the upgrade).
struct admission {
  std::string name;
  result<tmuxClient> client;
};

// Everything before the upgrade, for the user the gate let in; nullopt when the request is
// refused (the reply says why).
asio::awaitable<std::optional<admission>> admit(httpExchange& exchange, const sessionData& who) {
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
  // The bridge attaches only; sessions are created by the session endpoints. The client's own
  // tmux run checks that the session exists, configures it and attaches, so that opening a
  // terminal waits for one tmux start-up; its answer is in before the upgrade.
  auto client = co_await startTmuxClient(who, name);
  if (client && !co_await tmuxClientAttached(*client)) {
    co_await client->process.killAndWait();
    plainError(exchange.reply, 404, "session not found");
    co_return std::nullopt;
  }
  co_return admission{std::move(name), std::move(client)};
}

}  // namespace

asio::awaitable<void> wsHandler(httpExchange& exchange, const sessionData& who) {
  auto admitted = co_await admit(exchange, who);
  if (!admitted) co_return;
  const std::string& user = who.Username;
  const std::string& name = admitted->name;

  auto upgraded = co_await exchange.upgradeWebSocket();
  if (!upgraded) {
    logf("ws upgrade failed user={} session={}: {}", user, name, upgraded.err().text);
    if (admitted->client) co_await admitted->client->process.killAndWait();
    co_return;
  }
  std::unique_ptr<webSocket> ws = std::move(upgraded.value());
  logf("ws connected user={} session={}", user, name);

  std::shared_ptr<terminalBridge> b;
  try {
    b = co_await runTerminalBridge(*ws, who, name, std::move(admitted->client));
  } catch (...) {
    // Only the start can throw here: the bridge keeps what its message loop throws to itself.
    logf("ws failed user={} session={}: {}", user, name, exceptionText(std::current_exception()));
  }

  logf("ws closed user={} session={}", user, name);
  ws->close();
  if (b) co_await terminalBridgeEnded(b);
}

}  // namespace corvane
