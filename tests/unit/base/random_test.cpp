#include "base/random.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(Random, HexHasTwoLowerCaseDigitsPerByte) {
  for (std::size_t n : {0u, 1u, 16u, 32u}) {
    std::string h = randomHex(n);
    EXPECT_EQ(h.size(), 2 * n);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
  }
  EXPECT_EQ(randomBytes(64).size(), 64u);
  // 128 random bits repeating would mean the source is not random at all.
  EXPECT_NE(randomHex(16), randomHex(16));
}

}  // namespace

}  // namespace corvane
