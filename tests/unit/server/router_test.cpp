/*
 * Drives dispatch over a small route table with a fake exchange, checking the reply status, the
 * body the chosen handler wrote, and how often the gate ran. Open handlers run without the gate.
 * Gated ones first call the gate, whose string result becomes the handler's pass, and a refusing
 * gate's own status stands. An unmatched path goes to the fallback, while a matched path with a
 * method it does not list yields 405 with a fixed body.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_coroutine.h"

namespace corvane {

namespace {

// Stands in for a connection: bodies read empty, sends succeed, no headers count as sent and
// WebSocket upgrades fail. Only the request and reply fields matter to these tests.
class fakeExchange final : public httpExchange {
 public:
  asio::any_io_executor executor() override { return {}; }
  asio::awaitable<result<std::string>> readBody(std::size_t) override { co_return std::string(); }
  asio::awaitable<status> sendHeaders(std::optional<std::uint64_t>) override { co_return success(); }
  asio::awaitable<status> sendBody(std::string_view) override { co_return success(); }
  bool headersSent() const override { return false; }
  asio::awaitable<result<std::unique_ptr<webSocket>>> upgradeWebSocket() override { co_return error{"no"}; }
};

// Each handler writes what it saw into the body: its name, the pass it got, the rest.
route<std::string>::openHandler openRoute(std::string name) {
  // The name is copied into the lambda, which the route table keeps after this function returns.
  return [name](httpExchange& ex, std::string_view rest) -> asio::awaitable<void> {
    ex.reply.body = name + "|" + std::string(rest);
    co_return;
  };
}
route<std::string>::gatedHandler gatedRoute(std::string name) {
  return [name](httpExchange& ex, const std::string& pass, std::string_view rest) -> asio::awaitable<void> {
    ex.reply.body = name + "|" + pass + "|" + std::string(rest);
    co_return;
  };
}

// The table, a gate that lets in requests with a "Pass" header and counts its calls, and a
// fallback.
TEST(Router, DispatchesByPathMethodAndGate) {
  // An empty method list accepts any method. The '/items/' prefix route passes what follows the
  // prefix as rest, e.g. '/items/a/b' gives 'a/b' and '/items/' gives an empty rest.
  const std::vector<route<std::string>> routes = {
      {"/login", match::exact, {"GET"}, openRoute("login-get")},
      {"/login", match::exact, {"POST"}, openRoute("login-post")},
      {"/items", match::exact, {}, gatedRoute("items")},
      {"/items/", match::prefix, {"DELETE"}, gatedRoute("item-delete")},
  };
  int gateCalls = 0;
  const routeGate<std::string> gate = [&gateCalls](httpExchange& ex) -> asio::awaitable<std::optional<std::string>> {
    ++gateCalls;
    auto pass = ex.request.header("Pass");
    if (!pass) {
      ex.reply.status = 401;
      co_return std::nullopt;
    }
    co_return std::string(*pass);
  };
  const httpHandler fallback = [](httpExchange& ex) -> asio::awaitable<void> {
    ex.reply.body = "fallback";
    co_return;
  };

  struct row {
    std::string method, path;
    bool pass;
    int status;
    std::string body;
    int gateCalls;
  } rows[] = {
      {"GET", "/login", false, 200, "login-get|", 0},
      {"POST", "/login", false, 200, "login-post|", 0},
      {"PUT", "/login", false, 405, "method not allowed\n", 0},
      {"GET", "/login/", false, 200, "fallback", 0},  // exact means exact
      {"PATCH", "/items", true, 200, "items|alice|", 1},
      {"GET", "/items", false, 401, "", 1},
      {"DELETE", "/items/a/b", true, 200, "item-delete|alice|a/b", 1},
      {"DELETE", "/items/", true, 200, "item-delete|alice|", 1},
      // The gate first: a caller it refuses learns nothing of the methods.
      {"GET", "/items/a", false, 401, "", 1},
      {"GET", "/items/a", true, 405, "method not allowed\n", 1},
      {"GET", "/other", true, 200, "fallback", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.method + " " + r.path);
    fakeExchange ex;
    ex.request.method = r.method;
    ex.request.path = r.path;
    if (r.pass) ex.request.headers.push_back({"Pass", "alice"});
    // Reset per row so each row's expected count covers only its own dispatch.
    gateCalls = 0;
    runCoroutine(dispatch(ex, routes, gate, fallback));
    EXPECT_EQ(ex.reply.status, r.status);
    EXPECT_EQ(ex.reply.body, r.body);
    EXPECT_EQ(gateCalls, r.gateCalls);
  }
}

}  // namespace

}  // namespace corvane
