/*
 * Builds the program's single HTTP handler from a fixed route table, a session gate for gated
 * routes and the embedded static files as fallback. All of these are created once and shared by
 * pointer among copies of the handler. Each request gets the security headers and content policy,
 * has a proxy's prefix recorded, and has the "/terminal" mount stripped from its path before
 * dispatch picks a route. Whether the emulator loads from the CDN decides both the page served at
 * "/" and the policy.
 */
#include "main/routes.h"

#include <memory>
#include <string>
#include <vector>

#include "auth/login_handlers.h"
#include "auth/session_data.h"
#include "auth/session_gate.h"
#include "base/settings.h"
#include "files/file_endpoints.h"
#include "files/image_endpoints.h"
#include "files/upload_endpoint.h"
#include "server/embedded_files.h"
#include "server/forwarded.h"
#include "server/replies.h"
#include "server/router.h"
#include "server/static_files.h"
#include "server/vendor_files.h"
#include "terminal/session_endpoints.h"
#include "terminal/ws_handler.h"

namespace corvane {

namespace {

using appRoute = route<sessionData>;

// Adapters from the table's handler shapes to the endpoints' own signatures.
appRoute::openHandler forAnyone(asio::awaitable<void> (*fn)(httpExchange&)) {
  // The rest of the path after a prefix match is dropped; forUserRest below passes it on
  // unchanged.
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

// The terminal page pointed at this server's copies of the emulator.
asio::awaitable<void> ownEmulatorPage(httpExchange& ex, std::shared_ptr<const std::string> page) {
  // Taken by value, the shared pointer keeps the rewritten page alive while the coroutine runs.
  pageBytes(ex.reply, *page);
  co_return;
}

asio::awaitable<void> vendorFiles(httpExchange& ex, std::string_view path) {
  vendorHandler(ex.request, ex.reply, path);
  co_return;
}

// Uploads go where the session's shell is, which only the terminal side can tell.
asio::awaitable<void> upload(httpExchange& ex, const sessionData& who) {
  // Not a coroutine itself: it returns the upload handler's awaitable, with activePaneDirectory
  // passed in to find the target directory.
  return uploadHandler(ex, who, activePaneDirectory);
}

asio::awaitable<void> staticFiles(httpExchange& ex) {
  staticHandler(ex.request, ex.reply);
  co_return;
}

appRoute::gatedHandler terminalPageHandler(bool localAssets) {
  auto page = embeddedFileBytes("terminal.html");
  // Without local assets, or without an embedded page, the page file is served as it is on each
  // request. Otherwise it is rewritten once here, pointed at this server's own emulator copies,
  // and shared by every request.
  if (!localAssets || !page) return forUser(terminalPage);
  auto own = std::make_shared<const std::string>(withOwnEmulator(*page, std::string(scriptCdnOrigin) + "/npm/"));
  return [own](httpExchange& ex, const sessionData&, std::string_view) { return ownEmulatorPage(ex, own); };
}

// First match wins; only the login endpoints and the emulator's files are open.
std::vector<appRoute> routeTable(bool localAssets) {
  return {
      {"/", match::exact, {}, terminalPageHandler(localAssets)},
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
      {"/vendor/", match::prefix, {}, appRoute::openHandler(vendorFiles)},
  };
}

}  // namespace

std::string contentSecurityPolicy(bool cdn) {
  // With a CDN, the origin is added to the script, style, connect and font sources; images stay
  // limited to this server and data URLs.
  std::string origin = cdn ? " " + std::string(scriptCdnOrigin) : "";
  return "default-src 'self'; script-src 'self'" + origin + " 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'self'" +
         origin + " 'unsafe-inline'; connect-src 'self' wss: ws:" + origin + "; img-src 'self' data:; font-src 'self'" +
         origin + ";";
}

httpHandler appHandler() {
  bool localAssets = currentSettings().localAssets;
  auto routes = std::make_shared<const std::vector<appRoute>>(routeTable(localAssets));
  auto gate = std::make_shared<const routeGate<sessionData>>(sessionGate);
  auto fallback = std::make_shared<const httpHandler>(staticFiles);
  auto csp = std::make_shared<const std::string>(contentSecurityPolicy(!localAssets));
  // A plain function returning an awaitable, not a coroutine: the headers and path changes below
  // happen when the handler is called, before the returned awaitable runs.
  return [routes, gate, fallback, csp](httpExchange& ex) -> asio::awaitable<void> {
    ex.reply.set("X-Content-Type-Options", "nosniff");
    ex.reply.set("X-Frame-Options", "DENY");
    ex.reply.set("Referrer-Policy", "strict-origin-when-cross-origin");
    ex.reply.set("Content-Security-Policy", *csp);
    ex.request.redirectPrefix = forwardedPrefix(ex.request);
    std::string& path = ex.request.path;
    // Under a proxy's mount, the page's relative URLs need the directory form "/terminal/".
    if (path == "/terminal" && !ex.request.redirectPrefix.empty()) {
      redirect(ex.request, ex.reply, ex.request.rawQuery.empty() ? "/" : "/?" + ex.request.rawQuery);
      return []() -> asio::awaitable<void> { co_return; }();
    }
    // A plain text prefix, removed once: "/terminalx" becomes "x" and falls to the static files.
    if (path.starts_with("/terminal")) path.erase(0, 9);
    // Stripping the prefix from a bare "/terminal" leaves an empty path, mapped to the root, while
    // "/terminal/sessions" becomes "/sessions".
    if (path.empty()) path = "/";
    return dispatch(ex, *routes, *gate, *fallback);
  };
}

}  // namespace corvane
