/*
 * Turns a request's session into the account by running currentSession on the look-up pool;
 * sessionGate wraps that look-up and writes the refusal reply whenever it yields nullopt.
 */
#include "auth/session_gate.h"

#include "auth/current_session.h"
#include "base/blocking.h"
#include "base/log.h"
#include "server/replies.h"

namespace corvane {

asio::awaitable<std::optional<sessionData>> resolveSession(const httpRequest& req) {
  // lookUp is a named local, so it lives across the co_await as runBlocking requires; it captures
  // req by reference, so req must outlive the look-up.
  auto lookUp = [&req] { return currentSession(req); };
  auto who = co_await runBlocking(lookUp, lookupPool());
  co_return who;
}

asio::awaitable<std::optional<sessionData>> sessionGate(httpExchange& ex) {
  auto who = co_await resolveSession(ex.request);
  if (who) co_return who;
  if (ex.request.path == "/ws") {
    // Logs only whether a session cookie was sent, never its value.
    logf("ws unauthorized path={} remote={} cookie={}", ex.request.path, ex.request.peer,
         hasCookie(ex.request, sessionCookieName));
    plainError(ex.reply, 401, "unauthorized");
  } else {
    redirect(ex.request, ex.reply, "/login");
  }
  co_return std::nullopt;
}

}  // namespace corvane
