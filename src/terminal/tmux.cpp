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

// value as one word of a command that tmux parses itself (the one if-shell runs): in single
// quotes, which keep everything but a single quote, spelled '\'' as in a shell.
std::string tmuxQuoted(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// value as literal text inside a tmux format: "#", "," and "}" would otherwise be read as
// format syntax.
std::string formatLiteral(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == '#' || c == ',' || c == '}') escaped += '#';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::vector<std::string> tmuxSettingsArgs(std::string_view name, const sessionData& who) {
  const std::string target = tmuxExactTarget(name);
  std::vector<std::string> args;
  // Each setting runs only where its value does not hold yet. A command inside if-shell that
  // fails (a shell tmux refuses) ends neither the run nor the settings after it.
  auto ifShell = [&](std::string condition, std::string command, std::string otherwise = {}) {
    if (!args.empty()) args.push_back(";");
    for (std::string arg : {std::string("if-shell"), std::string("-F"), std::string("-t"), target,
                            std::move(condition), std::move(command)})
      args.push_back(std::move(arg));
    if (!otherwise.empty()) args.push_back(std::move(otherwise));
  };
  // A session option set for this session itself, so that a later change of the global value
  // does not reach it: set when the value the session sees differs, else set only where the
  // session has no value of its own yet (-o; -q keeps that quiet).
  const std::string quotedTarget = tmuxQuoted(target);
  auto sessionOption = [&](std::string_view option, const std::string& value) {
    std::string set = "set-option -t " + quotedTarget + " " + std::string(option) + " " + tmuxQuoted(value);
    std::string setIfUnset = "set-option -oq -t " + quotedTarget + " " + std::string(option) + " " + tmuxQuoted(value);
    ifShell("#{!=:#{" + std::string(option) + "}," + formatLiteral(value) + "}", std::move(set), std::move(setIfUnset));
  };
  // Input arrives in whole messages, so an ESC needs no half-second wait to tell it from the
  // start of a key sequence: a server still at tmux's default of 500 ms gets 10; a value the
  // user chose stays.
  ifShell("#{==:#{escape-time},500}", "set-option -s escape-time 10");
  // tmux shows a flag option as 1 or 0.
  ifShell("#{?mouse,0,1}", "set-option -t " + quotedTarget + " mouse on", "set-option -oq -t " + quotedTarget + " mouse on");
  sessionOption("default-command", tmuxInteractiveShellCommand(who));
  sessionOption("default-shell", shellOf(who));
  // "all" came with tmux 3.4 and older servers refuse it; "on" still lets the download sequence
  // through from the pane in front. A 3.3 server shows the option as 1 or 0.
  ifShell("#{&&:#{>=:#{version},3.4},#{!=:#{allow-passthrough},all}}", "set-option -g allow-passthrough all");
  ifShell("#{?allow-passthrough,0,1}", "set-option -g allow-passthrough on");
  return args;
}

bool tmuxVersionTakesFeatures(std::string_view versionOutput) {
  auto digits = [](std::string_view& s) {
    int n = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 10000; i++) n = n * 10 + (s[i] - '0');
    s.remove_prefix(i);
    return i > 0 ? n : -1;
  };
  std::string_view rest = trimSpace(versionOutput);
  auto start = rest.find_first_of("0123456789");
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  int major = digits(rest);
  int minor = 0;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    minor = digits(rest);
    if (minor < 0) minor = 0;
  }
  return major > 3 || (major == 3 && minor >= 2);
}

namespace {

// 0: not read yet; 1: takes -T; 2: does not. Two clients that start at once may both read it.
std::atomic<int> tmuxFeatures{0};

}  // namespace

asio::awaitable<std::vector<std::string>> tmuxClientFeatureArgs(const sessionData& who) {
  if (tmuxFeatures.load() == 0) {
    userCommand cmd = tmuxCommand(who, {"-V"});
    auto r = co_await run(cmd, keepOutput::standardOutput);
    if (!r.outcome) co_return std::vector<std::string>{};
    tmuxFeatures.store(tmuxVersionTakesFeatures(r.output) ? 1 : 2);
  }
  if (tmuxFeatures.load() == 1) co_return std::vector<std::string>{"-T", "RGB"};
  co_return std::vector<std::string>{};
}

asio::awaitable<void> configureTmuxSession(std::string_view name, const sessionData& who) {
  userCommand cmd = tmuxCommand(who, tmuxSettingsArgs(name, who));
  co_await run(cmd, keepOutput::none);
}

}  // namespace corvane
