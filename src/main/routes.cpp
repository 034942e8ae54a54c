#include "main/routes.h"

#include <memory>
#include <string>
#include <vector>

#include "auth/login_handlers.h"
#include "auth/session_data.h"
#include "auth/session_gate.h"
#include "files/file_endpoints.h"
#include "files/image_endpoints.h"
#include "files/upload_endpoint.h"
#include "server/replies.h"
#include "server/router.h"
#include "server/static_files.h"
#include "terminal/session_endpoints.h"
#include "terminal/ws_handler.h"

namespace corvane {

namespace {

using appRoute = route<sessionData>;

const std::string& contentSecurityPolicy() {
  static const std::string csp = [] {
    std::string cdn(scriptCdnOrigin);
    return "default-src 'self'; script-src 'self' " + cdn + " 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'self' " +
           cdn + " 'unsafe-inline'; connect-src 'self' wss: ws: " + cdn + "; img-src 'self' data:; font-src 'self' " +
           cdn + ";";
  }();
  return csp;
}

// Adapters from the table's handler shapes to the endpoints' own signatures.
appRoute::openHandler forAnyone(asio::awaitable<void> (*fn)(httpExchange&)) {
  return [fn](httpExchange& ex, std::string_view) { return fn(ex); };
}
appRoute::gatedHandler forUser(asio::awaitable<void> (*fn)(httpExchange&, const sessionData&)) {
  return [fn](httpExchange& ex, const sessionData& who, std::string_view) { return fn(ex, who); };
}
appRoute::gatedHandler forUserRest(asio::awaitable<void> (*fn)(httpExchange&, const sessionData&, std::string_view)) {
  return fn;
}

asio::awaitable<void> terminalPage(httpExchange& ex, const sessionData&) {
  pageHandler(ex.reply, "terminal.html");
  co_return;
}

// Uploads go where the session's shell is, which only the terminal side can tell.
asio::awaitable<void> upload(httpExchange& ex, const sessionData& who) {
  return uploadHandler(ex, who, activePaneDirectory);
}

asio::awaitable<void> staticFiles(httpExchange& ex) {
  staticHandler(ex.request, ex.reply);
  co_return;
}

// First match wins; only the login endpoints are open.
std::vector<appRoute> routeTable() {
  return {
      {"/", match::exact, {}, forUser(terminalPage)},
      {"/login", match::exact, {"GET"}, forAnyone(loginPage)},
      {"/login", match::exact, {"POST"}, forAnyone(loginPost)},
      {"/logout", match::exact, {}, forAnyone(logout)},
      {"/sessions", match::exact, {"GET"}, forUser(listSessionsHandler)},
      {"/sessions", match::exact, {"POST"}, forUser(createSessionHandler)},
      {"/sessions/", match::prefix, {"DELETE"}, forUserRest(deleteSessionHandler)},
      {"/capture/", match::prefix, {}, forUserRest(captureHandler)},
      {"/cwd", match::exact, {}, forUser(cwdHandler)},
      {"/paste-image", match::exact, {}, forUser(pasteImageHandler)},
      {"/img", match::exact, {}, forUser(serveImageHandler)},
      {"/file", match::exact, {}, forUser(serveFileHandler)},
      {"/download", match::exact, {}, forUser(downloadHandler)},
      {"/upload", match::exact, {"POST"}, forUser(upload)},
      {"/ws", match::exact, {}, forUser(wsHandler)},
  };
}

}  // namespace

void addSecurityHeaders(httpReply& reply) {
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set("X-Frame-Options", "DENY");
  reply.set("Referrer-Policy", "strict-origin-when-cross-origin");
  reply.set("Content-Security-Policy", contentSecurityPolicy());
}

httpHandler appHandler() {
  auto routes = std::make_shared<const std::vector<appRoute>>(routeTable());
  auto gate = std::make_shared<const routeGate<sessionData>>(sessionGate);
  auto fallback = std::make_shared<const httpHandler>(staticFiles);
  return [routes, gate, fallback](httpExchange& ex) -> asio::awaitable<void> {
    addSecurityHeaders(ex.reply);
    std::string& path = ex.request.path;
    // A plain text prefix, removed once: "/terminalx" becomes "x" and falls to the static files.
    if (path.starts_with("/terminal")) path.erase(0, 9);
    if (path.empty()) path = "/";
    return dispatch(ex, *routes, *gate, *fallback);
  };
}

}  // namespace corvane
