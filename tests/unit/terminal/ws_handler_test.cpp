#include "terminal/ws_handler.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "auth/system_user.h"
#include "base/settings.h"
#include "process/child_process.h"
#include "run_coroutine.h"
#include "terminal/tmux.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

// A browser that breaks: an exception from reading its next message (the request's task), or
// from sending it output (the reader task). Its read waits until the terminal has drawn, so
// that the tmux client is attached when the fault comes.
class faultyWebSocket final : public webSocket {
 public:
  enum class fault { read, write };
  // clientPid outlives the socket, which the handler owns and ends with the connection.
  faultyWebSocket(asio::any_io_executor ex, fault f, std::string tmuxSocket, pid_t& clientPid)
      : clientPid_(clientPid), fault_(f), socket_(std::move(tmuxSocket)), wake_(ex) {}

  asio::awaitable<result<message>> read() override {
    while (!drawn_ && !closed_) {
      wake_.expires_after(10s);
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (closed_) co_return error{"use of closed network connection"};
    throw std::runtime_error("injected read fault");
  }

  asio::awaitable<status> writeText(std::string_view) override {
    if (!drawn_) {
      drawn_ = true;
      clientPid_ = attachedClient();
      wake_.cancel();
    }
    if (fault_ == fault::write) throw std::runtime_error("injected write fault");
    co_return success();
  }

  void close() override {
    closed_ = true;
    wake_.cancel();
  }

 private:
  // The one client attached to the test's tmux server (runs tmux in passing: a test may block).
  pid_t attachedClient() const {
    std::string cmd = "/usr/bin/tmux -S " + socket_ + " list-clients -F '#{client_pid}'";
    FILE* out = ::popen(cmd.c_str(), "r");
    if (!out) return -1;
    int pid = -1;
    if (std::fscanf(out, "%d", &pid) != 1) pid = -1;
    ::pclose(out);
    return pid;
  }

  pid_t& clientPid_;
  fault fault_;
  std::string socket_;
  bool drawn_ = false, closed_ = false;
  asio::steady_timer wake_;
};

class fakeExchange final : public httpExchange {
 public:
  fakeExchange(asio::any_io_executor ex, std::unique_ptr<webSocket> ws) : ex_(std::move(ex)), ws_(std::move(ws)) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<result<std::string>> readBody(std::size_t) override { co_return std::string(); }
  asio::awaitable<status> sendHeaders(std::optional<std::uint64_t>) override { co_return success(); }
  asio::awaitable<status> sendBody(std::string_view) override { co_return success(); }
  bool headersSent() const override { return false; }
  asio::awaitable<result<std::unique_ptr<webSocket>>> upgradeWebSocket() override { co_return std::move(ws_); }

 private:
  asio::any_io_executor ex_;
  std::unique_ptr<webSocket> ws_;
};

// The bridge as root, against a tmux server of the test's own.
class WsHandlerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0 || ::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "needs root and tmux";
    dir_ = std::filesystem::temp_directory_path() / ("corvane-ws-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    startupSettings().tmuxPath = "/usr/bin/tmux";
    auto root = lookupSystemUser("root");
    ASSERT_TRUE(root);
    who_ = root.value();
    auto created = runCoroutine(run(createTmuxSession("main", who_), keepOutput::combined));
    ASSERT_TRUE(created.outcome.ok()) << created.output;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    runCoroutine(run(tmuxCommand(who_, {"kill-server"}), keepOutput::none));
    ::unsetenv("TMUX_TMPDIR");
    std::filesystem::remove_all(dir_);
  }
  std::string tmuxSocket() const { return (dir_ / "tmux-0" / "default").string(); }

  std::filesystem::path dir_;
  sessionData who_;
};

// Whatever a bridge task throws ends only that connection, and ends it whole: the handler
// returns, the tmux client is killed and reaped, the session lives on.
TEST_F(WsHandlerFaults, AnExceptionEndsOnlyItsConnection) {
  struct row {
    faultyWebSocket::fault fault;
    std::string logged;
  } rows[] = {
      {faultyWebSocket::fault::read, "ws failed user=root session=main: injected read fault"},
      {faultyWebSocket::fault::write, "pty reader failed user=root session=main: injected write fault"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.logged);
    asio::io_context ctx;
    pid_t clientPid = -1;
    auto socket = std::make_unique<faultyWebSocket>(ctx.get_executor(), r.fault, tmuxSocket(), clientPid);
    fakeExchange exchange(ctx.get_executor(), std::move(socket));
    exchange.request.method = "GET";
    exchange.request.path = "/ws";
    exchange.request.rawQuery = "session=main";
    exchange.request.peer = "127.0.0.1:9";

    bool ended = false, threw = false;
    testing::internal::CaptureStderr();
    asio::co_spawn(ctx, wsHandler(exchange, who_), [&](std::exception_ptr e) {
      ended = true;
      threw = static_cast<bool>(e);
    });
    ctx.run_for(15s);
    std::string log = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(ended) << "the connection did not end; log:\n" << log;
    EXPECT_FALSE(threw);
    EXPECT_NE(log.find(r.logged), std::string::npos) << log;
    EXPECT_NE(log.find("ws closed user=root session=main"), std::string::npos) << log;
    ASSERT_GT(clientPid, 0) << "the client was attached";
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(clientPid))) << "client killed and reaped";
    EXPECT_TRUE(runCoroutine(tmuxSessionExists("main", who_)));
  }
}

}  // namespace

}  // namespace corvane
