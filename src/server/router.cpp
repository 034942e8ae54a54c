/*
 * Dispatches each request through a fixed route table after adding security headers to every
 * reply. A leading "/terminal" is dropped from the path, then the first route whose path matches
 * and whose method, if it names one, equals the request's runs, after the session gate when the
 * route is gated. Anything no route takes goes to the embedded static files. The policy string is
 * built once on first use and reused for every reply.
 */
#include "server/router.h"

#include <string>

#include "auth/current_session.h"
#include "auth/login_handlers.h"
#include "base/log.h"
#include "server/replies.h"
#include "server/static_files.h"
#include "terminal/session_endpoints.h"
#include "terminal/ws_handler.h"

namespace {

const std::string& contentSecurityPolicy() {
  // Built on the first call and kept for the process; cdn is added to the script, style, connect
  // and font sources.
  static const std::string csp = [] {
    std::string cdn(scriptCdnOrigin);
    return "default-src 'self'; script-src 'self' " + cdn + " 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'self' " +
           cdn + " 'unsafe-inline'; connect-src 'self' wss: ws: " + cdn + "; img-src 'self' data:; font-src 'self' " +
           cdn + ";";
  }();
  return csp;
}

using handlerFn = asio::awaitable<void> (*)(httpExchange&);

enum class match { exact, prefix };
enum class gate { none, session };

struct route {
  std::string_view path;
  match how;
  std::string_view method;  // empty: any method
  gate check;
  handlerFn handler;
};

asio::awaitable<void> terminalPage(httpExchange& ex) {
  pageHandler(ex.request, ex.reply, "terminal.html");
  co_return;
}

asio::awaitable<void> loginMethodNotAllowed(httpExchange& ex) {
  methodNotAllowed(ex.request, ex.reply);
  co_return;
}

// Endpoints whose feature is not in this build yet.
asio::awaitable<void> notImplemented(httpExchange& ex) {
  plainError(ex.request, ex.reply, 501, "not implemented");
  co_return;
}

asio::awaitable<void> terminalSocket(httpExchange& ex) {
  // The session is looked up here for the value wsHandler takes; without one the reply is 401.
  auto who = currentSession(ex.request);
  if (!who) {
    plainError(ex.request, ex.reply, 401, "unauthorized");
    co_return;
  }
  co_await wsHandler(ex, *who);
}

asio::awaitable<void> staticFiles(httpExchange& ex) {
  staticHandler(ex.request, ex.reply);
  co_return;
}

// First match wins. Only "/login" is routed by method; every other handler checks its own.
constexpr route routes[] = {
    {"/", match::exact, "", gate::session, terminalPage},
    {"/login", match::exact, "GET", gate::none, loginPage},
    {"/login", match::exact, "POST", gate::none, loginPost},
    {"/login", match::exact, "", gate::none, loginMethodNotAllowed},
    {"/logout", match::exact, "", gate::none, logout},
    {"/sessions", match::exact, "", gate::session, sessionsHandler},
    {"/sessions/", match::prefix, "", gate::session, deleteSessionHandler},
    {"/capture/", match::prefix, "", gate::session, captureHandler},
    {"/cwd", match::exact, "", gate::session, cwdHandler},
    {"/paste-image", match::exact, "", gate::session, notImplemented},
    {"/img", match::exact, "", gate::session, notImplemented},
    {"/file", match::exact, "", gate::session, notImplemented},
    {"/download", match::exact, "", gate::session, notImplemented},
    {"/ws", match::exact, "", gate::session, terminalSocket},
};

// The gate: a valid session passes; "/ws" gets 401 and a log line, every other path a
// redirect to the login page.
bool requireAuth(httpExchange& ex) {
  if (currentUser(ex.request)) return true;
  if (ex.request.path == "/ws") {
    // Only whether the session cookie is present is logged, not its value.
    logf("ws unauthorized path={} remote={} cookie={}", ex.request.path, ex.request.peer,
         hasCookie(ex.request, sessionCookieName));
    plainError(ex.request, ex.reply, 401, "unauthorized");
  } else {
    redirect(ex.request, ex.reply, "/login");
  }
  return false;
}

}  // namespace

// Called before routing, so refusals, redirects and static files carry these headers too.
void addSecurityHeaders(httpReply& reply) {
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set("X-Frame-Options", "DENY");
  reply.set("Referrer-Policy", "strict-origin-when-cross-origin");
  reply.set("Content-Security-Policy", contentSecurityPolicy());
}

asio::awaitable<void> router(httpExchange& ex) {
  addSecurityHeaders(ex.reply);
  std::string& path = ex.request.path;
  // A plain text prefix, removed once: "/terminalx" becomes "x" and falls to the static files.
  if (path.starts_with("/terminal")) path.erase(0, 9);
  // An empty path, such as what is left of "/terminal", is treated as the root, the terminal page.
  if (path.empty()) path = "/";

  for (const auto& r : routes) {
    // A prefix route covers everything that starts with its text, so "/capture/" matches
    // "/capture/abc" but not "/capture".
    bool hit = r.how == match::exact ? path == r.path : path.starts_with(r.path);
    // A method mismatch moves on to later entries, so a PUT to "/login" passes the GET and POST
    // rows and reaches the row after them that takes any method.
    if (!hit || (!r.method.empty() && r.method != ex.request.method)) continue;
    // When the gate refuses it has already written the 401 or the redirect, so the handler is not
    // run.
    if (r.check == gate::session && !requireAuth(ex)) co_return;
    co_await r.handler(ex);
    co_return;
  }
  // No route matched: the path is looked up among the embedded files, which answer 404 when it is
  // missing.
  co_await staticFiles(ex);
}
