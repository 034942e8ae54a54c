// corvane: with the argument "install" it installs itself; otherwise it serves.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "auth/login_limits.h"
#include "base/file_limit.h"
#include "base/log.h"
#include "base/settings.h"
#include "install/download_command.h"
#include "install/install_command.h"
#include "main/config.h"
#include "main/routes.h"
#include "server/embedded_files.h"
#include "server/http_server.h"

using namespace corvane;

int main(int argc, char** argv) {
  // Before anything else: the failed-login table (the session-name rule needs no set-up).
  processLoginLimits();
  if (argc > 1 && std::strcmp(argv[1], "install") == 0) {
    runInstall();
    return 0;
  }
  // Undocumented: the download command's text, for tests and for installing it by hand.
  if (argc > 1 && std::strcmp(argv[1], "download-script") == 0) {
    std::string_view text = downloadCommandScript();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }

  raiseOpenFileLimit();
  // A write into a pipe whose reader has ended (an upload's child that stopped) must fail with
  // EPIPE, not end the server. Children get the default back from the launcher.
  std::signal(SIGPIPE, SIG_IGN);
  loadDotEnv(".env");
  settings& s = startupSettings();
  s.tmuxPath = resolveTmuxPath();
  s.sudoPath = resolveSudoPath();
  s.signingKey = resolveJWTSecret();
  s.listenAddress = listenAddr();
  s.allowRootLogin = resolveAllowRootLogin();
  s.pamService = getenv("PAM_SERVICE", "sshd");
  s.tempDir = getenv("TMPDIR", "");
  s.localAssets = resolveLocalAssets();

  if (embeddedPublicFiles().empty()) fatalLine("open public: file does not exist");

  connectionLimits limits;
  limits.idle = resolveSeconds("HTTP_IDLE_TIMEOUT", std::chrono::seconds(75));
  limits.body = resolveSeconds("HTTP_BODY_TIMEOUT", std::chrono::seconds(30));

  asio::io_context io(1);  // one thread runs it
  httpServer server(io, appHandler(), limits);
  logf("corvane running on http://{}/ tmux={} sudo={}", s.listenAddress, s.tmuxPath, s.sudoPath);
  if (auto listening = server.listen(s.listenAddress); !listening) fatalLine(listening.err().text);

  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { fatalLine((co_await server.serve()).text); }, asio::detached);

  // One I/O thread serves every connection (each on its own strand); blocking work has its own
  // pool. Measured on 2 cores, a second I/O thread made terminal output slower (cross-thread
  // wake-ups per message) and static files no faster.
  // A throw from a library's own completion handler (one that is not a coroutine's, whose
  // exceptions stay with their connection) leaves run(); the rest of the server goes on.
  for (;;) {
    try {
      io.run();
      return 0;
    } catch (const std::exception& e) {
      logf("serve: uncaught exception: {}", e.what());
    }
  }
}
