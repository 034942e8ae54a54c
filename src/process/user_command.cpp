/*
 * Prepares a userCommand for a logged-in user without starting anything. directUserCommand puts
 * the path first in args, picks the directory through workingDir and the environment through
 * userEnv, and copies the user's uid, gid and groups. userEnv snapshots the server's environ and
 * passes it to userEnvFrom, which filters it against droppedPrefixes and then appends the user's
 * own entries.
 */
#include "process/user_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/settings.h"

namespace corvane {

namespace {

// Entries that would describe the server's own user, terminal, tmux or sudo to the user's
// processes. JWT_SECRET is the token signing key: no user process may ever see it.
constexpr std::array<std::string_view, 13> droppedPrefixes = {
    "HOME=",     "USER=",      "LOGNAME=",  "SHELL=",    "TERM=",         "COLORTERM=",  "TMUX=",
    "TMUX_PANE=", "SUDO_USER=", "SUDO_UID=", "SUDO_GID=", "SUDO_COMMAND=", "JWT_SECRET="};

bool dropped(std::string_view entry) {
  // A prefix match that includes the "=", so "TMUX=x" is dropped while "TMUXX=1" is kept.
  for (auto prefix : droppedPrefixes)
    if (entry.starts_with(prefix)) return true;
  return false;
}

}  // namespace

userCommand directUserCommand(std::string path, std::vector<std::string> args, const sessionData& who) {
  userCommand cmd;
  cmd.args.reserve(args.size() + 1);
  // path is copied into args[0] before it is moved into cmd.path; the reverse order would put a
  // moved-from string into args[0].
  cmd.args.push_back(path);
  for (auto& a : args) cmd.args.push_back(std::move(a));
  cmd.path = std::move(path);
  cmd.dir = workingDir(who, currentSettings().tempDir);
  cmd.env = userEnv(who);
  cmd.uid = who.UID;
  cmd.gid = who.GID;
  cmd.groups = who.Groups;
  return cmd;
}

std::string workingDir(const sessionData& who, std::string_view tempDir) {
  struct stat st {};
  if (!who.Home.empty() && ::stat(who.Home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return who.Home;
  if (!tempDir.empty()) return std::string(tempDir);
  return "/tmp";
}

std::vector<std::string> userEnvFrom(const std::vector<std::string>& serverEnv, const sessionData& who) {
  std::vector<std::string> env;
  env.reserve(serverEnv.size() + 6);
  for (const auto& entry : serverEnv)
    if (!dropped(entry)) env.push_back(entry);
  // Every name appended here was dropped above, so each appears exactly once.
  env.push_back("HOME=" + who.Home);
  env.push_back("USER=" + who.Username);
  env.push_back("LOGNAME=" + who.Username);
  env.push_back("SHELL=" + who.Shell);
  env.push_back("TERM=xterm-256color");
  env.push_back("COLORTERM=truecolor");
  return env;
}

std::vector<std::string> userEnv(const sessionData& who) {
  std::vector<std::string> serverEnv;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) serverEnv.emplace_back(*e);
  return userEnvFrom(serverEnv, who);
}

}  // namespace corvane
