/*
 * Runs tables for the download-name helpers. sanitizeDownloadName keeps the last path element,
 * splitting on slashes or backslashes and ignoring trailing slashes. It drops quotes, control
 * bytes and surrounding ASCII or Unicode blanks, and turns invalid UTF-8 into U+FFFD.
 * contentDispositionAttachment pairs a quoted ASCII filename with a percent-encoded UTF-8
 * filename*, and urlPathEscape percent-encodes one path segment.
 */
#include "files/download_name.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(DownloadName, Sanitize) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"/a/b/report.pdf", "report.pdf"},
      {"C:\\Users\\file.txt", "file.txt"},
      {"dir/sub///", "sub"},
      {"", "."},
      {"///", "/"},
      {"   ", ""},
      {"..", ".."},
      {"say \"hi\".txt", "say hi.txt"},
      {"a\r\nb", "ab"},
      {std::string("a\0b", 3), "ab"},
      {"x;y.txt", "x;y.txt"},
      {"\xE3\x80\x80 name \xC2\xA0", "name"},  // ideographic space, no-break space
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"\t tab.txt\t", "tab.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDownloadName(c.in), c.out) << c.in;
}

TEST(DownloadName, ContentDisposition) {
  const struct {
    std::string name, value;
  } cases[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"\xE6\x8A\xA5\xE5\x91\x8A 2024.pdf",
       "attachment; filename=\"__ 2024.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A%202024.pdf"},
      {"x;y.txt", "attachment; filename=\"x_y.txt\"; filename*=UTF-8''x%3By.txt"},
      {"a\tb", "attachment; filename=\"a_b\"; filename*=UTF-8''a%09b"},
      {"back\\slash", "attachment; filename=\"back_slash\"; filename*=UTF-8''back%5Cslash"},
      {"..", "attachment; filename=\"download\"; filename*=UTF-8''.."},
      {"_. _", "attachment; filename=\"download\"; filename*=UTF-8''_.%20_"},
      {"\xE6\x8A\xA5", "attachment; filename=\"download\"; filename*=UTF-8''%E6%8A%A5"},
      {"a~b-c.d_e", "attachment; filename=\"a~b-c.d_e\"; filename*=UTF-8''a~b-c.d_e"},
      {"\xFF", "attachment; filename=\"download\"; filename*=UTF-8''%FF"},
  };
  // In the quoted filename, each non-ASCII character becomes one underscore (two characters give
  // "__"), and ';', tab and backslash each become '_'. The filename falls back to download when
  // what is left is ".." or only underscores, dots and spaces. filename* keeps the raw bytes and
  // escapes all but letters, digits and -._~.
  for (const auto& c : cases) EXPECT_EQ(contentDispositionAttachment(c.name), c.value) << c.name;
}

TEST(DownloadName, UrlPathEscape) {
  EXPECT_EQ(urlPathEscape("AZaz09-._~"), "AZaz09-._~");
  // A slash is escaped as well, so the result stays one path segment, and each byte of a multibyte
  // character gets its own %XX.
  EXPECT_EQ(urlPathEscape("/ %?#&+\"\x7f\xC3\xA9"), "%2F%20%25%3F%23%26%2B%22%7F%C3%A9");
  EXPECT_EQ(urlPathEscape(""), "");
}

}  // namespace

}  // namespace corvane
