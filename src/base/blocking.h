// Runs blocking work (PAM, which may sleep for seconds) on a small pool of its own and
// resumes the calling coroutine on its executor, so no I/O thread waits for it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace asio = boost::asio;

asio::thread_pool& blockingPool();

template <class F>
auto runBlocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      blockingPool(), [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
}
