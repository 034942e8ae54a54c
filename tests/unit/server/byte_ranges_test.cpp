/*
 * Checks parseByteRanges against a table of Range header values for a 100-byte body. Each value
 * yields either a list of start and length pairs or a rangeError whose text must match exactly. An
 * empty header yields no ranges rather than an error.
 */
#include "server/byte_ranges.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

struct rangeCase {
  const char* header;
  std::vector<byteRange> want;
  const char* error;  // nullptr when ranges are expected
};

TEST(ByteRanges, Table) {
  const std::uint64_t size = 100;
  // Suffix ranges count from the end: -10 gives start 100-10=90 and length 10, and -500 is cut to
  // the whole body. An end past the body is clamped, so 90-200 gives length 10. A range starting
  // at 100 or later is dropped, and the parse fails with failed to overlap only when no range is
  // left, so 200-300,0-0 still yields {0,1}.
  const rangeCase cases[] = {
      {"", {}, nullptr},
      {"bytes=0-4", {{0, 5}}, nullptr},
      {"bytes=95-", {{95, 5}}, nullptr},
      {"bytes=-10", {{90, 10}}, nullptr},
      {"bytes=-500", {{0, 100}}, nullptr},
      {"bytes=90-200", {{90, 10}}, nullptr},
      {"bytes= 0-1 , 10-11", {{0, 2}, {10, 2}}, nullptr},
      {"bytes=0-1,,5-5", {{0, 2}, {5, 1}}, nullptr},
      {"bytes=100-", {}, "invalid range: failed to overlap"},
      {"bytes=200-300,100-", {}, "invalid range: failed to overlap"},
      {"bytes=-0", {}, "invalid range: failed to overlap"},
      {"bytes=200-300,0-0", {{0, 1}}, nullptr},
      {"items=0-1", {}, "invalid range"},
      {"bytes=5-1", {}, "invalid range"},
      {"bytes=a-b", {}, "invalid range"},
      {"bytes=1", {}, "invalid range"},
      {"bytes=--1", {}, "invalid range"},
      {"bytes=-", {}, "invalid range"},
  };
  for (const auto& c : cases) {
    auto got = parseByteRanges(c.header, size);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<rangeError>(got)) << c.header;
      EXPECT_EQ(std::get<rangeError>(got).text, c.error) << c.header;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::vector<byteRange>>(got)) << c.header;
    const auto& r = std::get<std::vector<byteRange>>(got);
    ASSERT_EQ(r.size(), c.want.size()) << c.header;
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].start, c.want[i].start) << c.header;
      EXPECT_EQ(r[i].length, c.want[i].length) << c.header;
    }
  }
}

// With a 0-byte body even 0- starts at the end, and the error is expected to carry noOverlap, not
// just its text.
TEST(ByteRanges, EmptyBodyCannotBeSatisfied) {
  auto got = parseByteRanges("bytes=0-", 0);
  ASSERT_TRUE(std::holds_alternative<rangeError>(got));
  EXPECT_TRUE(std::get<rangeError>(got).noOverlap);
}

}  // namespace

}  // namespace corvane
