#include "base/quote.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

struct quoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesWhatIsNotPrintable) {
  // A code point that needs more than four hex digits uses \U with eight digits, as the last case
  // shows. Invalid sequences such as overlong and surrogate forms keep every byte in \x form.
  const quoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b[0m\x7f", 6), R"("\x00\x1b[0m\x7f")"},
      {"caf\xc3\xa9 \xe2\x98\xba \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x98\xba \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // an encoded U+FFFD is an ordinary character
      // Invalid UTF-8, byte by byte.
      {"a\xff" "b", R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},
      {"\xe2\x82" "A", R"("\xe2\x82A")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Valid but not printable: controls, spaces other than " ", format characters.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xae", R"("\u202e")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x81\xa0", R"("\u2060")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  // The expected text goes into the failure message, so a failing case can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

}  // namespace

}  // namespace corvane
