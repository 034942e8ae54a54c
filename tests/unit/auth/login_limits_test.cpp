#include "auth/login_limits.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct fakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
  loginLimits::clock fn() {
    return [this] { return t; };
  }
};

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

}  // namespace
