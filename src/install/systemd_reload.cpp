/*
 * Finds systemctl on PATH and runs it with daemon-reload, reporting any failure on standard error
 * without failing the install. runCapturing starts the program with standard input from the null
 * device and standard output and error merged onto one pipe. It drains that pipe into a capped
 * buffer, then reaps the child and turns its wait status into a status. findExecutable walks PATH
 * itself and searches only absolute directories.
 */
#include "install/systemd_reload.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/result.h"
#include "base/text.h"
#include "base/unique_fd.h"

extern char** environ;

namespace corvane {

namespace {

// Enough for any message systemctl prints; more is read and dropped so it never blocks.
constexpr std::size_t outputLimit = 64 * 1024;

// exit stays success for a zero exit status; output holds at most outputLimit bytes of what the
// program printed.
struct commandOutcome {
  status exit = success();
  std::string output;
};

// Runs path with args, its standard output and error together on one pipe, standard input on
// the null device.
commandOutcome runCapturing(const std::string& path, char* const argv[]) {
  commandOutcome r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.exit = error{"pipe: " + errnoText(errno)};
    return r;
  }
  unique_fd readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed here. The child holds its own copies on 1 and 2, and
  // read sees end of file only once every write end is gone, so keeping this one would block the
  // loop below forever.
  writeEnd.reset();
  if (err != 0) {
    r.exit = error{"fork/exec " + path + ": " + errnoText(err)};
    return r;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The room left shrinks to zero once the limit is reached, so later reads still drain the pipe
    // but append nothing. For example, with 65,000 bytes kept and a 4,096-byte read, only 536
    // bytes are appended.
    r.output.append(buf, std::min(static_cast<std::size_t>(n), outputLimit - std::min(outputLimit, r.output.size())));
  }
  int ws = 0;
  // Retried on EINTR only; any other failure returns before the status is read.
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) {
      r.exit = error{"wait: " + errnoText(errno)};
      return r;
    }
  }
  if (WIFEXITED(ws) && WEXITSTATUS(ws) != 0) r.exit = error{"exit status " + std::to_string(WEXITSTATUS(ws))};
  if (WIFSIGNALED(ws)) {
    std::string name = ::strsignal(WTERMSIG(ws));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    r.exit = error{"signal: " + name};
  }
  return r;
}

}  // namespace

std::string findExecutable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (dir.starts_with('/')) {
      std::string candidate = std::string(dir) + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

void reloadSystemd() {
  std::string systemctl = findExecutable("systemctl");
  if (systemctl.empty()) {
    std::fputs("install: systemctl not found; run daemon-reload manually if needed\n", stderr);
    return;
  }
  char arg0[] = "systemctl";
  char arg1[] = "daemon-reload";
  char* argv[] = {arg0, arg1, nullptr};
  commandOutcome r = runCapturing(systemctl, argv);
  if (!r.exit) {
    std::string output(trimSpace(r.output));
    std::fprintf(stderr, "install: systemctl daemon-reload failed: %s %s\n", r.exit.err().text.c_str(), output.c_str());
  }
}

}  // namespace corvane
