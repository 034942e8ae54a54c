// Runs blocking work on a small pool and resumes the calling coroutine on its executor, so no
// I/O thread waits for it. PAM (which may sleep for seconds, or hang in a broken module) has one
// pool; account look-ups have their own, so that logins stuck in PAM cannot hold up the look-up
// that every request of a logged-in user needs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>

namespace corvane {

namespace asio = boost::asio;

asio::thread_pool& blockingPool();
asio::thread_pool& lookupPool();

namespace detail {
// Only a pointer crosses into the coroutine: g++ 12 mis-copies closures passed by value into
// a coroutine inside a co_await expression.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> invokeAt(F* f) {
  co_return (*f)();
}
}  // namespace detail

// `co_await runBlocking(job)`: job is a named callable that lives in the caller's frame until
// the call is over. Runs on the given pool, by default the PAM pool.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> runBlocking(F& job, asio::thread_pool& pool = blockingPool()) {
  return asio::co_spawn(pool, detail::invokeAt(&job), asio::use_awaitable);
}

}  // namespace corvane
