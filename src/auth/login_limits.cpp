#include "auth/login_limits.h"

#include <algorithm>

namespace {
// A failure older than this, with no running lock, no longer matters enough to keep under
// memory pressure.
constexpr std::chrono::seconds recentWindow = loginLimits::lockDuration;
}  // namespace

loginLimits::loginLimits(clock now, std::size_t sweepSize)
    : now_(std::move(now)), sweepSize_(sweepSize), nextSweep_(sweepSize) {}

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
  std::string k(key);
  if (table_.size() >= nextSweep_ && !table_.contains(k)) sweep(now);
  loginLimit& entry = table_[k];
  entry.Count++;
  entry.LastFailure = now;
  if (entry.Count >= maxFailures) {
    entry.LockedUntil = now + lockDuration;
    entry.Count = 0;
  }
}

void loginLimits::success(std::string_view key) {
  std::lock_guard lock(mu_);
  table_.erase(std::string(key));
}

std::size_t loginLimits::size() {
  std::lock_guard lock(mu_);
  return table_.size();
}

// Drops records whose lock (if any) has ended and whose last failure is not recent. A running
// lock is never dropped. The next sweep waits until the table has doubled, so sweeping costs
// O(1) per failure even when little can be dropped.
void loginLimits::sweep(std::chrono::steady_clock::time_point now) {
  std::erase_if(table_, [&](const auto& item) {
    const loginLimit& e = item.second;
    return !(e.LockedUntil > now) && e.LastFailure + recentWindow <= now;
  });
  nextSweep_ = std::max(sweepSize_, table_.size() * 2);
}

loginLimits& processLoginLimits() {
  static loginLimits table;
  return table;
}

loginLimits& newLoginLimits() { return processLoginLimits(); }
