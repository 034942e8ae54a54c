#include "terminal/tmux.h"

#include <atomic>

#include "base/settings.h"
#include "process/child_process.h"
#include "base/text.h"

namespace corvane {

namespace {

std::string shellOf(const sessionData& who) { return who.Shell.empty() ? "/bin/bash" : who.Shell; }

}  // namespace

std::string tmuxExactTarget(std::string_view name) {
  // "=" turns off prefix matching; the ":" ends the session part, so nothing in the name is
  // read as a window or pane.
  return "=" + std::string(name) + ":";
}

userCommand tmuxCommand(const sessionData& who, std::vector<std::string> args) {
  return directUserCommand(currentSettings().tmuxPath, std::move(args), who);
}

std::string tmuxInteractiveShellCommand(const sessionData& who) {
  std::string quoted;
  for (char c : shellOf(who)) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "exec '" + quoted + "' -i";
}

std::vector<std::string> parseSessionList(std::string_view output) {
  std::vector<std::string> names;
  std::string_view rest = trimSpace(output);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = trimSpace(rest.substr(0, nl));
    if (!line.empty()) names.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return names;
}

asio::awaitable<std::vector<std::string>> listTmuxSessions(const sessionData& who) {
  // (Commands are built before co_await: g++ 12 mishandles braced lists inside it.)
  userCommand cmd = tmuxCommand(who, {"list-sessions", "-F", "#{session_name}"});
  auto r = co_await run(cmd, keepOutput::standardOutput);
  if (!r.outcome) co_return std::vector<std::string>{};
  co_return parseSessionList(r.output);
}

asio::awaitable<bool> tmuxSessionExists(std::string_view name, const sessionData& who) {
  userCommand cmd = tmuxCommand(who, {"has-session", "-t", tmuxExactTarget(name)});
  auto r = co_await run(cmd, keepOutput::none);
  co_return r.outcome.ok();
}

userCommand createTmuxSession(std::string_view name, const sessionData& who) {
  return tmuxCommand(who, {"new-session", "-d", "-s", std::string(name), tmuxInteractiveShellCommand(who)});
}

namespace {

// tmux reads an argument that ends in ";" as the end of a command; "\;" keeps it literal.
std::string tmuxLiteral(std::string value) {
  if (!value.empty() && value.back() == ';') value.insert(value.size() - 1, "\\");
  return value;
}

// Whether this tmux takes allow-passthrough "all" (tmux 3.4 and later): -1 until first learnt.
std::atomic<int> passthroughAllAccepted{-1};

}  // namespace

asio::awaitable<void> configureTmuxSession(std::string_view name, const sessionData& who) {
  // "all" came with tmux 3.4 and older servers refuse it ("bad value"); "on" still lets the
  // download sequence through from the pane in front. Learnt once, from the refusal itself.
  if (passthroughAllAccepted.load() < 0) {
    userCommand probe = tmuxCommand(who, {"set-option", "-g", "allow-passthrough", "all"});
    auto r = co_await run(probe, keepOutput::combined);
    if (r.outcome) passthroughAllAccepted = 1;
    else if (r.output.find("value") != std::string::npos) passthroughAllAccepted = 0;
  }
  const std::string passthrough = passthroughAllAccepted.load() == 1 ? "all" : "on";

  // One tmux run for all the options. A failing command ends the chain, so the ones that
  // cannot fail for an existing session come first and the shell, which tmux may refuse, last.
  // Input arrives in whole messages, so an ESC needs no half-second wait to tell it from the
  // start of a key sequence: a server still at tmux's default of 500 ms gets 10; a value the
  // user chose stays.
  const std::string target = tmuxExactTarget(name);
  userCommand chain = tmuxCommand(
      who, {"set-option", "-g", "allow-passthrough", passthrough, ";",
            "if-shell", "-F", "#{==:#{escape-time},500}", "set-option -s escape-time 10", ";",
            "set-option", "-t", target, "mouse", "on", ";",
            "set-option", "-t", target, "default-command", tmuxLiteral(tmuxInteractiveShellCommand(who)), ";",
            "set-option", "-t", target, "default-shell", tmuxLiteral(shellOf(who))});
  co_await run(chain, keepOutput::none);
}

}  // namespace corvane
