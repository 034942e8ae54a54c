/*
 * Tests standard and URL-safe base64. Each vector gives the raw bytes, the padded standard form
 * and the unpadded URL form. Both decoders are strict about padding, alphabet and stray
 * characters. A third decoder skips CR and LF only.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

struct vector64 {
  std::string bytes;
  std::string std;
  std::string url;
};

const vector64 vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string("\x00\x00", 2), "AAA=", "AAA"},
};

TEST(Base64, RoundTrip) {
  for (const auto& v : vectors) {
    EXPECT_EQ(base64Encode(v.bytes), v.std);
    EXPECT_EQ(base64UrlEncode(v.bytes), v.url);
    EXPECT_EQ(base64Decode(v.std), v.bytes) << v.std;
    EXPECT_EQ(base64UrlDecode(v.url), v.bytes) << v.url;
  }
  std::string all;
  // All 256 byte values are checked, so every alphabet character and each padding length are
  // covered.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
  EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
}

TEST(Base64, StandardFormIsStrict) {
  // The standard form needs a length that is a multiple of 4 and '=' only at the end, and no
  // whitespace, URL alphabet or prefix. Zh== and Zm9= are refused because the unused bits of their
  // last character are set.
  for (const char* bad : {"Zg", "Zg=", "Zm8", "Z===", "Zg==Zg==", "Zg=A", "Zm9v=", "====", "Zm9v\n", "Zm 9v",
                          "-_-_", "Zh==", "Zm9=", "data:image/png;base64,Zm9v"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Base64, UrlFormIsStrict) {
  // The URL form refuses padding, the standard alphabet, a length that leaves a single leftover
  // character, and set unused bits.
  for (const char* bad : {"Zg==", "Zm8=", "Z", "Zm9vY", "+/+/", "Zh", "Zm9", "Zm 9v"}) {
    EXPECT_FALSE(base64UrlDecode(bad)) << bad;
  }
}

// Breaks may fall even inside the padding, as "Zg=\r\n=" shows. A space is still refused.
// "Zm9vZg=" stays refused once its break is removed, because it is one '=' short.
TEST(Base64, LineBreaksSkippedOnlyWhenAsked) {
  EXPECT_EQ(base64DecodeIgnoringLineBreaks("Zm9v\r\nYmFy\nZg=\r\n=\n"), "foobarf");
  EXPECT_FALSE(base64DecodeIgnoringLineBreaks("Zm9v Zg=="));
  EXPECT_FALSE(base64DecodeIgnoringLineBreaks("Zm9vZg=\n"));
}

}  // namespace

}  // namespace corvane
