// The failed-login table: per client address, failures counted since the last lock or
// success; five in a row lock the address for 900 seconds. In memory only, one per process.
// Callable from any thread: one mutex, held only for the body of each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct loginLimit {
  int Count = 0;                                         // failures since the last lock or success
  std::chrono::steady_clock::time_point LockedUntil{};   // end of the current or last lock; zero: never
  std::chrono::steady_clock::time_point LastFailure{};
};

class loginLimits {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int maxFailures = 5;
  static constexpr std::chrono::seconds lockDuration{900};
  // Beyond this many records, a failure first sweeps out the records that no longer matter.
  static constexpr std::size_t defaultSweepSize = 4096;

  explicit loginLimits(clock now = std::chrono::steady_clock::now, std::size_t sweepSize = defaultSweepSize);

  // Whole seconds of the running lock left (rounded down, may be 0), or nullopt when the
  // address is not locked.
  std::optional<std::int64_t> blocked(std::string_view key);
  void fail(std::string_view key);
  void success(std::string_view key);

  std::size_t size();

 private:
  void sweep(std::chrono::steady_clock::time_point now);

  clock now_;
  std::size_t sweepSize_;
  std::size_t nextSweep_;
  std::mutex mu_;
  std::unordered_map<std::string, loginLimit> table_;
};

// The process's table, created empty at start-up.
loginLimits& newLoginLimits();
loginLimits& processLoginLimits();
