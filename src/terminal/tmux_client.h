// The tmux client that attaches one browser terminal to a session: started as the user on a
// new PTY of 80x24 that becomes its controlling terminal, its standard error on a pipe of ours.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "auth/session_data.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "process/child_process.h"

namespace corvane {

struct tmuxClient {
  childProcess process;
  unique_fd master;  // the PTY's master side
  unique_fd errors;  // read end of the client's standard error
};

// tmux as who, in one run: "has-session" for name, the session's settings, then
// "new-session -A -s name". The error reads like the launcher's ("fork/exec /usr/bin/tmux:
// permission denied").
asio::awaitable<result<tmuxClient>> startTmuxClient(const sessionData& who, const std::string& name);

// Waits for the client's first output (true: the session exists and is attached) or for its end
// without any (false: the session does not exist). Reads nothing.
asio::awaitable<bool> tmuxClientAttached(tmuxClient& client);

}  // namespace corvane
