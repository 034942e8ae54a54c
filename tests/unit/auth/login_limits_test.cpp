#include "auth/login_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane {

namespace {

using namespace std::chrono_literals;

struct fakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
  loginLimits::clock fn() {
    return [this] { return t; };
  }
};

// begin() that must admit (a refusal throws, failing the test).
loginAttempt admit(loginLimits& limits, std::string_view key) {
  auto a = limits.begin(key);
  EXPECT_TRUE(std::holds_alternative<loginAttempt>(a)) << key << " refused";
  return std::move(std::get<loginAttempt>(a));
}

// The wait begin() answers with, or -1 when it admits (the attempt then ends uncounted).
std::int64_t refusal(loginLimits& limits, std::string_view key) {
  auto a = limits.begin(key);
  if (auto* wait = std::get_if<std::int64_t>(&a)) return *wait;
  return -1;
}

TEST(LoginLimitsTest, FifthFailureLocksFor900Seconds) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  for (int i = 0; i < 4; ++i) {
    limits.fail("a");
    EXPECT_FALSE(limits.blocked("a").has_value()) << i;
  }
  limits.fail("a");
  EXPECT_EQ(limits.blocked("a"), 900);
  EXPECT_FALSE(limits.blocked("b").has_value());  // per address

  clock.t += 1500ms;
  EXPECT_EQ(limits.blocked("a"), 898);  // rounded down
  clock.t += 898s + 400ms;
  EXPECT_EQ(limits.blocked("a"), 0);    // last second of the lock
  clock.t += 100ms;
  EXPECT_FALSE(limits.blocked("a").has_value());
}

TEST(LoginLimitsTest, CountStartsAgainAfterALock) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  for (int i = 0; i < 5; ++i) limits.fail("a");
  clock.t += 900s;
  for (int i = 0; i < 4; ++i) limits.fail("a");
  EXPECT_FALSE(limits.blocked("a").has_value());
  limits.fail("a");
  EXPECT_EQ(limits.blocked("a"), 900);
}

TEST(LoginLimitsTest, SuccessForgetsTheAddress) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  for (int i = 0; i < 4; ++i) limits.fail("a");
  limits.success("a");
  EXPECT_EQ(limits.size(), 0u);
  for (int i = 0; i < 4; ++i) limits.fail("a");
  EXPECT_FALSE(limits.blocked("a").has_value());
  limits.fail("a");
  EXPECT_TRUE(limits.blocked("a").has_value());
}

TEST(LoginLimitsTest, FailuresDaysApartStillCountInASmallTable) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(limits.blocked("a").has_value());
    limits.fail("a");
    clock.t += 48h;
  }
  clock.t -= 48h;
  EXPECT_EQ(limits.blocked("a"), 900);
}

TEST(LoginLimitsTest, SweepDropsStaleRecordsButNeverARunningLock) {
  fakeClock clock;
  const auto start = clock.t;
  loginLimits limits(clock.fn(), 8);
  for (int i = 0; i < 6; ++i) limits.fail("old" + std::to_string(i));
  clock.t = start + 800s;
  for (int i = 0; i < 5; ++i) limits.fail("locked");
  clock.t = start + 850s;
  limits.fail("recent");
  ASSERT_EQ(limits.size(), 8u);

  // A new address over the threshold sweeps: the six old single failures go.
  clock.t = start + 1000s;
  limits.fail("new");
  EXPECT_EQ(limits.size(), 3u);
  EXPECT_EQ(limits.blocked("locked"), 700);
  // The recent record kept its count: four more failures lock it.
  for (int i = 0; i < 4; ++i) limits.fail("recent");
  EXPECT_TRUE(limits.blocked("recent").has_value());
}

TEST(LoginLimitsTest, TableStaysBoundedUnderASteadyStreamOfNewAddresses) {
  fakeClock clock;
  loginLimits limits(clock.fn(), 64);
  std::size_t largest = 0;
  // One failure a second from a new address each time, for over a day.
  for (int i = 0; i < 100000; ++i) {
    limits.fail("10.0." + std::to_string(i));
    clock.t += 1s;
    largest = std::max(largest, limits.size());
  }
  // At most the last 900 seconds' addresses are live; the sweep lets the table double past them.
  EXPECT_LE(largest, 2 * 901u + 1);
}

TEST(LoginLimitsTest, AttemptsUnderWayCountTowardsTheLimit) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  limits.fail("a");
  limits.fail("a");
  std::vector<loginAttempt> running;
  for (int i = 0; i < 3; ++i) running.push_back(admit(limits, "a"));
  // Two failures and three under way: a sixth guess could follow if all three failed.
  EXPECT_EQ(refusal(limits, "a"), 1);
  EXPECT_EQ(refusal(limits, "b"), -1);
  for (auto& a : running) a.fail();
  EXPECT_EQ(refusal(limits, "a"), 900);
}

TEST(LoginLimitsTest, ASuccessAmongParallelFailuresLetsNoMoreThanFiveWrongOnesThrough) {
  // The right password is admitted first; of the four wrong ones beside it, none, some or all
  // have failed when it succeeds. Either way one more wrong one may follow, then the lock.
  for (int failedBefore = 0; failedBefore <= 4; ++failedBefore) {
    fakeClock clock;
    loginLimits limits(clock.fn());
    std::vector<loginAttempt> wrong;
    auto right = admit(limits, "a");
    for (int i = 0; i < 4; ++i) wrong.push_back(admit(limits, "a"));
    EXPECT_EQ(refusal(limits, "a"), 1) << failedBefore;
    for (int i = 0; i < failedBefore; ++i) wrong[i].fail();
    right.succeed();
    wrong.push_back(admit(limits, "a"));
    EXPECT_EQ(refusal(limits, "a"), 1) << failedBefore;
    for (auto& a : wrong) a.fail();
    EXPECT_EQ(refusal(limits, "a"), 900) << failedBefore;
  }
}

TEST(LoginLimitsTest, ASuccessClearsTheFailuresBeforeIt) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  for (int i = 0; i < 4; ++i) admit(limits, "a").fail();
  admit(limits, "a").succeed();
  EXPECT_EQ(limits.size(), 0u);
  for (int i = 0; i < 4; ++i) admit(limits, "a").fail();
  EXPECT_EQ(refusal(limits, "a"), -1);
}

TEST(LoginLimitsTest, AnAttemptEndedWithoutAVerdictCountsNothing) {
  fakeClock clock;
  loginLimits limits(clock.fn());
  { auto dropped = admit(limits, "new"); }
  EXPECT_EQ(limits.size(), 0u);  // no empty record left behind
  for (int i = 0; i < 4; ++i) limits.fail("a");
  for (int round = 0; round < 10; ++round) { auto dropped = admit(limits, "a"); }
  EXPECT_FALSE(limits.blocked("a").has_value());
  // Still four failures: one more attempt may run, and its failure locks.
  auto last = admit(limits, "a");
  EXPECT_EQ(refusal(limits, "a"), 1);
  last.fail();
  EXPECT_EQ(limits.blocked("a"), 900);
}

TEST(LoginLimitsTest, AtMostFiveOfManyParallelAttemptsAreAdmitted) {
  loginLimits limits;
  constexpr int threads = 64;
  std::atomic<int> admitted{0}, tried{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      auto a = limits.begin("198.51.100.1");
      tried++;
      // Hold the admission until every thread has asked, as parallel PAM checks would.
      while (tried.load() < threads) std::this_thread::yield();
      if (auto* attempt = std::get_if<loginAttempt>(&a)) {
        admitted++;
        attempt->fail();
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(admitted.load(), 5);
  EXPECT_GE(limits.blocked("198.51.100.1").value_or(0), 899);
}

TEST(LoginLimitsTest, AFullTableDropsTheOldestOpenRecordFirst) {
  fakeClock clock;
  loginLimits limits(clock.fn(), 1000, 3);
  for (const char* key : {"a", "b", "c"}) {
    for (int i = 0; i < 4; ++i) limits.fail(key);
    clock.t += 1s;
  }
  limits.fail("a");  // "a" locks; "b" is now the oldest open record
  clock.t += 1s;
  auto underWay = admit(limits, "c");
  limits.fail("d");
  EXPECT_EQ(limits.size(), 3u);
  EXPECT_TRUE(limits.blocked("a").has_value());
  // "b" lost its four failures; "c" kept them and its attempt under way.
  for (int i = 0; i < 4; ++i) limits.fail("b");
  EXPECT_FALSE(limits.blocked("b").has_value());
  EXPECT_EQ(refusal(limits, "c"), 1);
  underWay.fail();
  EXPECT_TRUE(limits.blocked("c").has_value());
}

TEST(LoginLimitsTest, AFullTableNeverDropsARunningLockAndLocksNoOneElse) {
  fakeClock clock;
  const auto start = clock.t;
  loginLimits limits(clock.fn(), 1000, 4);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 5; ++i) limits.fail("locked" + std::to_string(k));
    clock.t += 10s;
  }
  // Newcomers get no record: their failures are not counted and lock nobody...
  for (int i = 0; i < 20; ++i) {
    auto a = admit(limits, "new" + std::to_string(i % 2));
    a.fail();
  }
  EXPECT_EQ(limits.size(), 4u);
  EXPECT_FALSE(limits.blocked("new0").has_value());
  // ...but all of them together have no more attempts under way than one address.
  std::vector<loginAttempt> running;
  for (int i = 0; i < 5; ++i) running.push_back(admit(limits, "other" + std::to_string(i)));
  EXPECT_EQ(limits.overflowInFlight(), 5);
  EXPECT_EQ(refusal(limits, "another"), 1);
  running.clear();
  EXPECT_EQ(limits.overflowInFlight(), 0);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(limits.blocked("locked" + std::to_string(k)).has_value()) << k;

  // The first lock to end makes room again.
  clock.t = start + 900s;
  for (int i = 0; i < 5; ++i) limits.fail("late");
  EXPECT_TRUE(limits.blocked("late").has_value());
  EXPECT_FALSE(limits.blocked("locked0").has_value());
  EXPECT_TRUE(limits.blocked("locked1").has_value());
  EXPECT_EQ(limits.size(), 4u);
}

TEST(LoginLimitsTest, ARecordWithAttemptsUnderWayIsNeverSweptOrDropped) {
  fakeClock clock;
  loginLimits limits(clock.fn(), 2, 2);
  limits.fail("slow");
  limits.fail("slow");
  auto underWay = admit(limits, "slow");
  clock.t += 2000s;  // long past the sweep's window
  for (int i = 0; i < 10; ++i) limits.fail("x" + std::to_string(i));
  EXPECT_EQ(limits.size(), 2u);
  // "slow" kept its count and its attempt under way: two more may run, not three.
  auto second = admit(limits, "slow");
  auto third = admit(limits, "slow");
  EXPECT_EQ(refusal(limits, "slow"), 1);
  underWay.fail();
  second.fail();
  third.fail();
  EXPECT_EQ(limits.blocked("slow"), 900);
}

}  // namespace

}  // namespace corvane
