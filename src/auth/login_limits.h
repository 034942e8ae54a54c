// The failed-login table: per client address, failures counted since the last lock or
// success; five in a row lock the address for 900 seconds. Attempts still being checked count
// too, so parallel requests cannot get more than five guesses past the lock. In memory only,
// one per process, and capped in size. Callable from any thread: one mutex, held only for the
// body of each call (never across PAM or the account lookup).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace corvane {

struct loginLimit {
  int Count = 0;                                         // failures since the last lock or success
  std::chrono::steady_clock::time_point LockedUntil{};   // end of the current or last lock; zero: never
  int InFlight = 0;                                      // attempts admitted and not yet decided
  std::uint64_t Failures = 0;                            // every failure ever counted
  std::chrono::steady_clock::time_point LastAttempt{};   // the last admission or failure
  bool Locking = false;                                  // which eviction list holds the record
  std::list<const std::string*>::iterator Place;         // its place there
};

class loginLimits;

// One admitted attempt. It ends exactly once: fail() counts it; succeed() clears the failures
// counted before it was admitted (those of attempts that ran beside it still count, or a
// right password among parallel wrong ones would let five more through); and an attempt
// dropped without either (the server's own failure, a dropped connection) counts nothing.
// Move-only; ends on the thread that drops it.
class loginAttempt {
 public:
  loginAttempt(loginAttempt&& other) noexcept;
  loginAttempt& operator=(loginAttempt&&) = delete;
  ~loginAttempt();

  void fail();
  void succeed();

 private:
  friend class loginLimits;
  loginAttempt(loginLimits* table, std::string key, bool overflow, std::uint64_t failuresBefore);
  void end(int how);

  loginLimits* table_;  // nullptr once ended
  std::string key_;
  bool overflow_;
  std::uint64_t failuresBefore_;  // the record's Failures at admission
};

class loginLimits {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int maxFailures = 5;
  static constexpr std::chrono::seconds lockDuration{900};
  // Beyond this many records, a new address first sweeps out the records that no longer matter.
  static constexpr std::size_t defaultSweepSize = 4096;
  // The most records the table holds: keys are addresses, so about a megabyte.
  static constexpr std::size_t defaultCapacity = 10000;

  explicit loginLimits(clock now = std::chrono::steady_clock::now, std::size_t sweepSize = defaultSweepSize,
                       std::size_t capacity = defaultCapacity);

  // Admits one attempt from key, or refuses it with the whole seconds to wait: the running
  // lock's time left, or 1 while the failures so far plus the attempts under way reach the
  // limit (they may yet start a lock).
  std::variant<loginAttempt, std::int64_t> begin(std::string_view key);

  // Whole seconds of the running lock left (rounded down, may be 0), or nullopt when the
  // address is not locked.
  std::optional<std::int64_t> blocked(std::string_view key);
  // A failure and a success of an attempt that was not admitted through begin().
  void fail(std::string_view key);
  void success(std::string_view key);

  std::size_t size();
  // Attempts under way for addresses the full table could not take in.
  int overflowInFlight();

 private:
  friend class loginAttempt;
  using timePoint = std::chrono::steady_clock::time_point;
  using table = std::unordered_map<std::string, loginLimit>;

  enum ending { failed, succeeded, dropped };
  void end(const loginAttempt& attempt, ending how);

  // The record of key, made when there is room; table_.end() when the full table holds only
  // running locks and records with attempts under way.
  table::iterator record(const std::string& key, timePoint now);
  void countFailure(loginLimit& entry, timePoint now);
  void place(loginLimit& entry, timePoint now);
  void erase(table::iterator it);
  void sweep(timePoint now);
  bool evictOne(timePoint now);

  clock now_;
  std::size_t sweepSize_;
  std::size_t capacity_;
  std::size_t nextSweep_;
  std::mutex mu_;
  table table_;
  // Eviction order. Records without a running lock, by last attempt (oldest first); records
  // that started a lock, by its start (so by its end). Both orders follow the clock, so a
  // record moves to the back whenever it is touched.
  std::list<const std::string*> open_;
  std::list<const std::string*> locking_;
  // Attempts under way from addresses without a record (the table was full of locks).
  int overflowInFlight_ = 0;
};

// The process's table, created empty at start-up.
loginLimits& processLoginLimits();

}  // namespace corvane
