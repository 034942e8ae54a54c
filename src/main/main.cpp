// corvane: with the argument "install" it installs itself; otherwise it serves.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstring>
#include <thread>
#include <vector>

#include "auth/login_limits.h"
#include "base/file_limit.h"
#include "base/log.h"
#include "base/settings.h"
#include "main/config.h"
#include "server/embedded_files.h"
#include "server/http_server.h"
#include "server/router.h"

int main(int argc, char** argv) {
  // Before anything else: the failed-login table (the session-name rule needs no set-up).
  newLoginLimits();
  if (argc > 1 && std::strcmp(argv[1], "install") == 0) {
    logLine("install: not available in this build");
    return 1;
  }

  raiseOpenFileLimit();
  loadDotEnv(".env");
  settings& s = startupSettings();
  s.tmuxPath = resolveTmuxPath();
  s.sudoPath = resolveSudoPath();
  s.signingKey = resolveJWTSecret();
  s.listenAddress = listenAddr();

  if (embeddedPublicFiles().empty()) fatalLine("open public: file does not exist");

  asio::io_context io;
  httpServer server(io, router);
  logf("corvane running on http://{}/ tmux={} sudo={}", s.listenAddress, s.tmuxPath, s.sudoPath);
  if (auto listening = server.listen(s.listenAddress); !listening) fatalLine(listening.err().text);

  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { fatalLine((co_await server.serve()).text); }, asio::detached);

  // A few threads serve every connection; a connection's work stays on its own strand.
  std::vector<std::thread> threads;
  for (int i = 1; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  return 0;
}
