// Commands that run as a logged-in user: the user's numeric identity, an environment built for
// the user and the user's home directory. Preparing a command starts nothing; childProcess
// (child_process.h) starts it. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session_data.h"

namespace corvane {

struct userCommand {
  std::string path;               // executable, run as given (no PATH search)
  std::vector<std::string> args;  // args[0] is the path
  std::string dir;                // entered after the identity has been taken on
  std::vector<std::string> env;   // "NAME=value", in order
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;  // always set; empty clears the supplementary groups
};

// path runs with args as its arguments after the program name.
userCommand directUserCommand(std::string path, std::vector<std::string> args, const sessionData& who);

// Home when it names an existing directory (seen with the server's rights), else tempDir (the
// server's TMPDIR), else "/tmp".
std::string workingDir(const sessionData& who, std::string_view tempDir);

// The server's environment without the entries that describe the server's own user, terminal,
// tmux or sudo (and never the signing key), followed by the user's own.
std::vector<std::string> userEnv(const sessionData& who);
std::vector<std::string> userEnvFrom(const std::vector<std::string>& serverEnv, const sessionData& who);

}  // namespace corvane
