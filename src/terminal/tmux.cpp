#include "terminal/tmux.h"

#include "base/settings.h"
#include "terminal/child_process.h"

namespace {

std::string shellOf(const sessionData& who) { return who.Shell.empty() ? "/bin/bash" : who.Shell; }

}  // namespace

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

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

asio::awaitable<void> configureTmuxSession(std::string_view name, const sessionData& who) {
  const std::string target = tmuxExactTarget(name);
  std::vector<userCommand> steps;
  steps.push_back(tmuxCommand(who, {"set-option", "-t", target, "mouse", "on"}));
  steps.push_back(tmuxCommand(who, {"set-option", "-t", target, "default-shell", shellOf(who)}));
  steps.push_back(tmuxCommand(who, {"set-option", "-t", target, "default-command", tmuxInteractiveShellCommand(who)}));
  for (const auto& step : steps) co_await run(step, keepOutput::none);
  // "all" came with tmux 3.4 and older servers refuse it; "on" still lets the download
  // sequence through from the pane in front.
  userCommand all = tmuxCommand(who, {"set-option", "-g", "allow-passthrough", "all"});
  if (auto r = co_await run(all, keepOutput::none); !r.outcome) {
    userCommand on = tmuxCommand(who, {"set-option", "-g", "allow-passthrough", "on"});
    co_await run(on, keepOutput::none);
  }
}
