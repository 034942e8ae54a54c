/*
 * Checks the two trimming helpers against a table and the hex helpers by a round trip. trimBlanks
 * strips only spaces and tabs from each end, while trimSpace also takes carriage returns, line
 * feeds, vertical tabs and form feeds. Each byte that appendHexByte writes, in either digit case,
 * must read back through hexValue.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(Text, TrimBlanksTakesSpacesAndTabsOnly) {
  struct row {
    std::string_view in, blanks, space;
  };
  for (const row& r : std::initializer_list<row>{
           {"", "", ""},
           {" \t ", "", ""},
           {"\t a b \t", "a b", "a b"},
           {"\r\n%1\n", "\r\n%1\n", "%1"},
           {" x\r ", "x\r", "x"},
           {"\v\fy", "\v\fy", "y"},
       }) {
    EXPECT_EQ(trimBlanks(r.in), r.blanks) << r.in;
    EXPECT_EQ(trimSpace(r.in), r.space) << r.in;
  }
}

TEST(Text, HexDigits) {
  std::string out;
  appendHexByte(out, 0x00);
  appendHexByte(out, 0xAF);
  appendHexByte(out, 0x3c, upperHexDigits);
  appendHexByte(out, 0xfe, upperHexDigits);
  EXPECT_EQ(out, "00af3CFE");
  for (int b = 0; b < 256; ++b) {
    std::string two;
    appendHexByte(two, static_cast<unsigned char>(b), b % 2 ? upperHexDigits : lowerHexDigits);
    EXPECT_EQ(hexValue(two[0]) * 16 + hexValue(two[1]), b) << two;
  }
  // The view is given a length of 9 so that its embedded NUL is tested. Each character here sits
  // just outside a digit range ('/', ':', '@', '`', 'g', 'G') or is not hex at all, so each must
  // give -1.
  for (char c : std::string_view("gG/:@`\0 x", 9)) EXPECT_EQ(hexValue(c), -1) << int(c);
}

}  // namespace corvane
