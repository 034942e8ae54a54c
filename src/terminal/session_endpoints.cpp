#include "terminal/session_endpoints.h"

#include "base/json_writer.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/settings.h"
#include "server/replies.h"
#include "process/child_process.h"
#include "terminal/json_members.h"
#include "terminal/tmux.h"
#include "base/text.h"

namespace corvane {

namespace {

// The "name" of a create request: one JSON value (what follows it is ignored) whose key "name"
// holds a string; empty when there is none.
std::string requestedName(std::string_view body) {
  auto top = readJsonTopLevel(body, true);
  if (!top || top->kind != jsonKind::object) return {};
  std::string name;
  for (auto& m : top->members) {
    if (!jsonKeyMatches(m.key, "name") || m.kind == jsonKind::null) continue;
    if (m.kind != jsonKind::string) return {};
    name = std::move(m.text);
  }
  return name;
}

}  // namespace

asio::awaitable<void> listSessionsHandler(httpExchange& ex, const sessionData& who) {
  auto names = co_await listTmuxSessions(who);
  if (names.empty()) {
    auto created = co_await run(createTmuxSession("main", who), keepOutput::combined);
    if (!created.outcome) {
      logf("create default tmux session failed user={} err={} output={}", who.Username, created.outcome.err().text,
           quote(created.output));
    } else {
      co_await configureTmuxSession("main", who);
      names = co_await listTmuxSessions(who);
    }
  }
  jsonResponse(ex.reply, jsonStringArray(names));
}

asio::awaitable<void> createSessionHandler(httpExchange& ex, const sessionData& who) {
  auto body = co_await ex.readBody(sessionRequestBodyLimit);
  std::string name = body ? requestedName(*body) : std::string();
  if (!validSessionName(name)) {
    plainError(ex.reply, 400, "invalid name");
    co_return;
  }
  // tmux would create the session as "a_b" for "a.b" and report success; the page would then
  // hold a tab that never attaches.
  if (name.find('.') != std::string::npos) {
    plainError(ex.reply, 400, R"(invalid name: tmux does not allow "." in a session name)");
    co_return;
  }
  auto created = co_await run(createTmuxSession(name, who), keepOutput::combined);
  // A session that exists already (made before, or by a request that came first) is fine.
  if (!created.outcome && !co_await tmuxSessionExists(name, who)) {
    logf("create tmux session failed user={} session={} err={} output={}", who.Username, name,
         created.outcome.err().text, quote(created.output));
    plainError(ex.reply, 500, trimSpace(created.output));
    co_return;
  }
  co_await configureTmuxSession(name, who);
  jsonResponse(ex.reply, R"({"ok":true})");
}

asio::awaitable<void> deleteSessionHandler(httpExchange& ex, const sessionData& who, std::string_view rest) {
  std::string name(rest);
  if (!validSessionName(name)) {
    plainError(ex.reply, 400, "invalid name");
    co_return;
  }
  userCommand kill = tmuxCommand(who, {"kill-session", "-t", tmuxExactTarget(name)});
  co_await run(kill, keepOutput::none);  // no such session is no failure
  jsonResponse(ex.reply, R"({"ok":true})");
}

asio::awaitable<void> captureHandler(httpExchange& ex, const sessionData& who, std::string_view rest) {
  std::string name(rest);
  if (!validSessionName(name)) {
    plainError(ex.reply, 400, "invalid name");
    co_return;
  }
  userCommand capture = tmuxCommand(who, {"capture-pane", "-p", "-J", "-S", "-", "-t", tmuxExactTarget(name)});
  auto r = co_await run(capture, keepOutput::standardOutput);
  if (!r.outcome) {
    plainError(ex.reply, 500, "");
    co_return;
  }
  ex.reply.status = 200;
  ex.reply.set("Content-Type", "text/plain; charset=utf-8");
  ex.reply.body = std::move(r.output);
}

asio::awaitable<void> cwdHandler(httpExchange& ex, const sessionData& who) {
  std::string name = ex.request.queryParam("session").value_or("");
  if (!validSessionName(name)) {
    plainError(ex.reply, 400, "invalid session");
    co_return;
  }
  auto cwd = co_await activePaneDirectory(who, name);
  if (!cwd) {
    plainError(ex.reply, 500, cwd.err().text);
    co_return;
  }
  jsonResponse(ex.reply, R"({"cwd":)" + jsonString(*cwd) + "}");
}

asio::awaitable<result<std::string>> activePaneDirectory(const sessionData& who, std::string_view name) {
  userCommand display =
      tmuxCommand(who, {"display-message", "-p", "-t", tmuxExactTarget(name), "#{pane_current_path}"});
  auto r = co_await run(display, keepOutput::standardOutput);
  if (!r.outcome) co_return r.outcome.err();
  // tmux prints an empty line, with success, for a target that names no session.
  std::string_view cwd = trimSpace(r.output);
  if (cwd.empty()) co_return error{"session not found"};
  co_return std::string(cwd);
}

}  // namespace corvane
