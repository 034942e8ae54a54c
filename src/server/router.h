// Dispatch by path through a route table that the program builds. A route names an exact path
// or a prefix, the methods it takes, and its handler; a gated route's handler also gets what the
// gate resolved for the request (Pass), so it never resolves it again. Knows no endpoint.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/http_exchange.h"
#include "server/replies.h"

namespace corvane {

enum class match { exact, prefix };

template <class Pass>
struct route {
  // rest: the path after a prefix route's prefix; empty for an exact route.
  using openHandler = std::function<asio::awaitable<void>(httpExchange&, std::string_view rest)>;
  using gatedHandler = std::function<asio::awaitable<void>(httpExchange&, const Pass&, std::string_view rest)>;

  std::string_view path;
  match how = match::exact;
  std::vector<std::string_view> methods;  // empty: any method
  std::variant<openHandler, gatedHandler> handler;

  bool gated() const { return handler.index() == 1; }
  bool takes(std::string_view method) const {
    return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
  }
  bool covers(std::string_view p) const { return how == match::exact ? p == path : p.starts_with(path); }
};

// The gate: what it resolved, or nullopt once it has written the refusal.
template <class Pass>
using routeGate = std::function<asio::awaitable<std::optional<Pass>>(httpExchange&)>;

// The first route that covers the path and takes the method handles the request. A path that
// some route covers but none takes the method of gets 405 "method not allowed", after the gate
// when that route is gated (a caller who is not let in learns nothing about the path). A path
// that no route covers goes to fallback.
template <class Pass>
asio::awaitable<void> dispatch(httpExchange& ex, const std::vector<route<Pass>>& routes, const routeGate<Pass>& gate,
                               const httpHandler& fallback) {
  const std::string& path = ex.request.path;
  const route<Pass>* covering = nullptr;
  const route<Pass>* chosen = nullptr;
  for (const auto& r : routes) {
    if (!r.covers(path)) continue;
    if (!covering) covering = &r;
    if (r.takes(ex.request.method)) {
      chosen = &r;
      break;
    }
  }
  if (!covering) {
    co_await fallback(ex);
    co_return;
  }
  const route<Pass>& r = chosen ? *chosen : *covering;
  std::string_view rest = std::string_view(path).substr(r.how == match::prefix ? r.path.size() : path.size());
  if (!r.gated()) {
    if (!chosen)
      methodNotAllowed(ex.reply);
    else
      co_await std::get<0>(r.handler)(ex, rest);
    co_return;
  }
  std::optional<Pass> pass = co_await gate(ex);
  if (!pass) co_return;
  if (!chosen)
    methodNotAllowed(ex.reply);
  else
    co_await std::get<1>(r.handler)(ex, *pass, rest);
}

}  // namespace corvane
