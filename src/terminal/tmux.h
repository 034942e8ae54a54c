// The tmux operations behind the terminal and the session endpoints. Every command runs the
// configured tmux executable as the user, so it reaches that user's tmux server only.
// Stateless; callable from any coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "auth/session_data.h"
#include "process/user_command.h"

namespace corvane {

namespace asio = boost::asio;

// A target that names exactly the session NAME: tmux would otherwise take a unique prefix
// ("wo" for "work") or read ".N" as a pane of another session ("a.0" for "a").
std::string tmuxExactTarget(std::string_view name);

// tmux with these arguments, prepared to run as the user.
userCommand tmuxCommand(const sessionData& who, std::vector<std::string> args);

// The pane command: the user's shell (or /bin/bash), interactive, quoted for tmux's shell.
std::string tmuxInteractiveShellCommand(const sessionData& who);

// Session names in tmux's order; empty when tmux fails or runs no server for the user.
asio::awaitable<std::vector<std::string>> listTmuxSessions(const sessionData& who);
// The lines of list-sessions output, trimmed, without blank ones.
std::vector<std::string> parseSessionList(std::string_view output);

asio::awaitable<bool> tmuxSessionExists(std::string_view name, const sessionData& who);

// new-session, detached, running the pane command; not started.
userCommand createTmuxSession(std::string_view name, const sessionData& who);

// Whether a "tmux -V" answer ("tmux 3.3a", "tmux next-3.4") names tmux 3.2 or later, the first
// that takes "-T" to declare what the outer terminal can do. An answer without a version
// ("tmux master") counts as older.
bool tmuxVersionTakesFeatures(std::string_view versionOutput);

// The global flags for an attaching client: "-T RGB" where tmux takes it, so that 24-bit colour
// reaches the browser's emulator as 24-bit instead of the nearest of 256. The version is read
// once, as the user, the first time a client starts, and kept; a read that fails is not kept and
// leaves the flag out.
asio::awaitable<std::vector<std::string>> tmuxClientFeatureArgs(const sessionData& who);

// Mouse, shell, pane command, pass-through of escape sequences, and a short escape-time where
// tmux's default still holds; failures are ignored. A setting that already holds its value is
// not set again: tmux redraws every attached client of the user at each set-option, even to the
// value the option already has.
asio::awaitable<void> configureTmuxSession(std::string_view name, const sessionData& who);
// Those settings as tmux commands, for a run of their own or ahead of other commands.
std::vector<std::string> tmuxSettingsArgs(std::string_view name, const sessionData& who);

}  // namespace corvane
