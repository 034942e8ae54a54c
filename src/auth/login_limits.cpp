#include "auth/login_limits.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {
// A failure older than this, with no running lock, no longer matters enough to keep under
// memory pressure.
constexpr std::chrono::seconds recentWindow = loginLimits::lockDuration;
}  // namespace

loginAttempt::loginAttempt(loginLimits* table, std::string key, bool overflow, std::uint64_t failuresBefore)
    : table_(table), key_(std::move(key)), overflow_(overflow), failuresBefore_(failuresBefore) {}

loginAttempt::loginAttempt(loginAttempt&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      key_(std::move(other.key_)),
      overflow_(other.overflow_),
      failuresBefore_(other.failuresBefore_) {}

loginAttempt::~loginAttempt() { end(loginLimits::dropped); }
void loginAttempt::fail() { end(loginLimits::failed); }
void loginAttempt::succeed() { end(loginLimits::succeeded); }

void loginAttempt::end(int how) {
  if (table_ != nullptr) std::exchange(table_, nullptr)->end(*this, static_cast<loginLimits::ending>(how));
}

loginLimits::loginLimits(clock now, std::size_t sweepSize, std::size_t capacity)
    : now_(std::move(now)), sweepSize_(sweepSize), capacity_(std::max<std::size_t>(capacity, 1)), nextSweep_(sweepSize) {}

std::variant<loginAttempt, std::int64_t> loginLimits::begin(std::string_view key) {
  auto now = now_();
  std::lock_guard lock(mu_);
  std::string k(key);
  auto it = table_.find(k);
  if (it != table_.end()) {
    loginLimit& entry = it->second;
    if (entry.LockedUntil > now) return std::chrono::duration_cast<std::chrono::seconds>(entry.LockedUntil - now).count();
    // Were every attempt under way to fail, this one would be past the limit.
    if (entry.Count + entry.InFlight >= maxFailures) return std::int64_t{1};
  } else {
    it = record(k, now);
    if (it == table_.end()) {
      // The table is full of running locks and attempts under way. Addresses it cannot take in
      // are not locked (a flood must not lock everyone else out), but together they get no
      // more attempts at once than one address.
      if (overflowInFlight_ >= maxFailures) return std::int64_t{1};
      ++overflowInFlight_;
      return loginAttempt(this, std::move(k), true, 0);
    }
  }
  loginLimit& entry = it->second;
  entry.InFlight++;
  entry.LastAttempt = now;
  place(entry, now);
  return loginAttempt(this, std::move(k), false, entry.Failures);
}

void loginLimits::end(const loginAttempt& attempt, ending how) {
  auto now = now_();
  std::lock_guard lock(mu_);
  if (attempt.overflow_) {
    --overflowInFlight_;
    return;
  }
  auto it = table_.find(attempt.key_);
  if (it == table_.end()) return;  // a record with attempts under way is never dropped
  loginLimit& entry = it->second;
  if (entry.InFlight > 0) entry.InFlight--;
  switch (how) {
    case failed:
      countFailure(entry, now);
      break;
    case succeeded:
      // Only the failures before this attempt: those of attempts beside it stand, and so does
      // the record while attempts are under way, so that they go on counting against it.
      entry.Count = static_cast<int>(std::min<std::uint64_t>(entry.Count, entry.Failures - attempt.failuresBefore_));
      if (entry.InFlight == 0 && entry.Count == 0) erase(it);
      break;
    case dropped:
      if (entry.InFlight == 0 && entry.Count == 0 && !(entry.LockedUntil > now)) erase(it);
      break;
  }
}

std::optional<std::int64_t> loginLimits::blocked(std::string_view key) {
  auto now = now_();
  std::lock_guard lock(mu_);
  auto it = table_.find(std::string(key));
  if (it == table_.end() || !(it->second.LockedUntil > now)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(it->second.LockedUntil - now).count();
}

void loginLimits::fail(std::string_view key) {
  auto now = now_();
  std::lock_guard lock(mu_);
  auto it = record(std::string(key), now);
  if (it != table_.end()) countFailure(it->second, now);
}

void loginLimits::success(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = table_.find(std::string(key));
  if (it == table_.end()) return;
  it->second.Count = 0;
  if (it->second.InFlight == 0) erase(it);
}

std::size_t loginLimits::size() {
  std::lock_guard lock(mu_);
  return table_.size();
}

int loginLimits::overflowInFlight() {
  std::lock_guard lock(mu_);
  return overflowInFlight_;
}

loginLimits::table::iterator loginLimits::record(const std::string& key, timePoint now) {
  auto it = table_.find(key);
  if (it != table_.end()) return it;
  if (table_.size() >= nextSweep_ || table_.size() >= capacity_) sweep(now);
  if (table_.size() >= capacity_ && !evictOne(now)) return table_.end();
  it = table_.emplace(key, loginLimit{}).first;
  it->second.LastAttempt = now;
  it->second.Place = open_.insert(open_.end(), &it->first);
  return it;
}

void loginLimits::countFailure(loginLimit& entry, timePoint now) {
  entry.Count++;
  entry.Failures++;
  entry.LastAttempt = now;
  if (entry.Count >= maxFailures) {
    entry.LockedUntil = now + lockDuration;
    entry.Count = 0;
  }
  place(entry, now);
}

// To the back of the list its state belongs in: both lists follow the clock.
void loginLimits::place(loginLimit& entry, timePoint now) {
  auto& from = entry.Locking ? locking_ : open_;
  entry.Locking = entry.LockedUntil > now;
  auto& to = entry.Locking ? locking_ : open_;
  to.splice(to.end(), from, entry.Place);
}

void loginLimits::erase(table::iterator it) {
  (it->second.Locking ? locking_ : open_).erase(it->second.Place);
  table_.erase(it);
}

// Drops the records that behave like no record, or nearly: no running lock and no attempt
// for the last 900 seconds. A running lock and a record with attempts under way are never
// dropped. The next sweep waits until the table has doubled, so sweeping costs O(1) per new
// address even when little can be dropped.
void loginLimits::sweep(timePoint now) {
  for (auto p = open_.begin(); p != open_.end();) {
    auto it = table_.find(**p);
    ++p;
    const loginLimit& e = it->second;
    if (e.LastAttempt + recentWindow > now) break;
    if (e.InFlight == 0) erase(it);
  }
  for (auto p = locking_.begin(); p != locking_.end();) {
    auto it = table_.find(**p);
    ++p;
    const loginLimit& e = it->second;
    if (e.LockedUntil > now) break;
    if (e.InFlight == 0 && e.LastAttempt + recentWindow <= now) erase(it);
  }
  nextSweep_ = std::max(sweepSize_, table_.size() * 2);
}

// Makes room for one record: a lock that has ended first (such a record is as good as none),
// else the record whose last attempt is oldest. Never a running lock, never a record with
// attempts under way.
bool loginLimits::evictOne(timePoint now) {
  if (!locking_.empty()) {
    auto it = table_.find(*locking_.front());
    if (!(it->second.LockedUntil > now) && it->second.InFlight == 0) {
      erase(it);
      return true;
    }
  }
  for (const std::string* key : open_) {
    auto it = table_.find(*key);
    if (it->second.InFlight == 0) {
      erase(it);
      return true;
    }
  }
  return false;
}

loginLimits& processLoginLimits() {
  static loginLimits table;
  return table;
}

}  // namespace corvane
