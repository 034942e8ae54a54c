/*
 * Tests ptyTextDecoder, which turns chunks of terminal output into valid UTF-8. It holds back an
 * incomplete sequence at a chunk's end until the next Decode or Flush, and replaces each run of
 * invalid bytes with one U+FFFD. utf8CompletePrefixLen gives how much of a buffer can be emitted
 * now. Randomised tests check that any split of valid text comes back unchanged and that random
 * bytes always decode to valid UTF-8, judged by a separate validator.
 */
#include "terminal/pty_text_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace corvane {

namespace {

const std::string fffd = "\xEF\xBF\xBD";

struct decodeCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> want;  // one result per chunk
  std::string flush;              // what Flush returns afterwards
};

TEST(PtyTextDecoder, Table) {
  const decodeCase cases[] = {
      {"two-byte split", {"\xC3", "\xA9"}, {"", "\xC3\xA9"}, ""},
      {"euro split 2+1", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, ""},
      {"four bytes one by one", {"\xF0", "\x9F", "\x98", "\x80"}, {"", "", "", "\xF0\x9F\x98\x80"}, ""},
      {"ascii then lead", {"abc\xE2"}, {"abc"}, fffd},
      {"pending then ascii", {"\xC3", "A"}, {"", fffd + "A"}, ""},
      {"stray continuation at end", {"a\x80"}, {"a" + fffd}, ""},
      {"continuation run at end", {"x\x80\x80\x80\x80\x80"}, {"x" + fffd}, ""},
      {"chunk ending in FF", {"ok\xFF"}, {"ok" + fffd}, ""},
      {"surrogate start", {"a\xED\xA0"}, {"a" + fffd}, ""},
      {"above U+10FFFF", {"a\xF4\x90"}, {"a" + fffd}, ""},
      {"overlong start", {"a\xE0\x80"}, {"a" + fffd}, ""},
      {"three-byte lead, bad third byte", {"a\xF0\x9F" "A"}, {"a" + fffd + "A"}, ""},
      {"cut character inside chunk", {"\xE2\x82" "A"}, {fffd + "A"}, ""},
      {"one run of invalid bytes", {"\xFF\xFE\xFD"}, {fffd}, ""},
      {"runs end at valid characters", {"\xFF" "a\xFF\xC3\xA9\xFF"}, {fffd + "a" + fffd + "\xC3\xA9" + fffd}, ""},
      {"encoded U+FFFD is kept", {fffd + "\xC0"}, {fffd + fffd}, ""},
      {"flush of unfinished four-byte", {"\xF0\x9F\x98"}, {""}, fffd},
      {"empty chunk keeps pending", {"\xE2", "", "\x82", "", "\xAC"}, {"", "", "", "", "\xE2\x82\xAC"}, ""},
      {"runs split by a long ascii stretch", {"\xFF" "abcdefgh" "\xFF"}, {fffd + "abcdefgh" + fffd}, ""},
      {"long ascii with invalid in the middle", {std::string(20, 'a') + "\x80" + std::string(9, 'b')},
       {std::string(20, 'a') + fffd + std::string(9, 'b')}, ""},
  };
  for (const auto& c : cases) {
    ptyTextDecoder d;
    ASSERT_EQ(c.chunks.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(d.Decode(c.chunks[i]), c.want[i]) << c.name << " #" << i;
    EXPECT_EQ(d.Flush(), c.flush) << c.name;
    // A second Flush returns empty, so Flush also clears what it held back.
    EXPECT_EQ(d.Flush(), "") << c.name;
  }
}

TEST(PtyTextDecoder, CompletePrefixLen) {
  struct lenCase {
    std::string in;
    std::size_t want;
  };
  // The prefix stops before a trailing sequence that could still complete, e.g. '\xE2\x82' gives
  // 0. Bytes that can never complete count toward the prefix so they are emitted as replacement,
  // e.g. '\xED\xA0' gives 2 and '\xF0\x8F' gives 2. '\xF0\x90\x41' gives 3 once a non-continuation
  // byte arrives.
  const lenCase cases[] = {
      {"", 0},          {"abc", 3},          {"ab\xC3", 2},          {"\xC3\xA9", 2},     {"\xE2\x82", 0},
      {"\xF0\x9F\x98", 0}, {"\xF0\x9F\x98\x80", 4}, {"\x80\x80\x80\x80", 4}, {"\xC0", 1}, {"\xF5", 1},
      {"\xED\x9F", 0},  {"\xED\xA0", 2},     {"\xF0\x8F", 2},        {"\xF0\x90", 0},     {"\xF0\x90\x41", 3},
      {"a\xE0\xA0", 1}, {"a\xE0\x9F", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8CompletePrefixLen(c.in), c.want) << testing::PrintToString(c.in);
}

// Independent of the decoder: decode by bit patterns, then reject overlong forms, surrogates
// and values past U+10FFFF.
bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. Anything else, including a stray continuation byte, is invalid.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the lead byte's payload bits, then shifts in six bits from each continuation byte.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest value for each length, indexed by len. An overlong encoding such as 0xC0 0x80
    // decodes to 0, which is below 0x80, and fails.
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

TEST(PtyTextDecoder, AnySplitOfValidTextComesOutUnchanged) {
  const std::string text = "ls -l \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87 \x1B[0m\r\n";
  // A fixed seed keeps the random splits the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    ptyTextDecoder d;
    std::string got;
    std::size_t at = 0;
    while (at < text.size()) {
      // Pieces of 0 to 5 bytes, so multi-byte characters are often cut and empty chunks occur.
      // substr clips the last piece at the end of the text.
      std::size_t len = std::uniform_int_distribution<std::size_t>(0, 5)(rng);
      std::string piece = d.Decode(std::string_view(text).substr(at, len));
      EXPECT_TRUE(validUtf8(piece));
      got += piece;
      at += len;
    }
    got += d.Flush();
    ASSERT_EQ(got, text) << "round " << round;
  }
}

TEST(PtyTextDecoder, RandomBytesAlwaysGiveValidText) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    ptyTextDecoder d;
    for (int chunk = 0; chunk < 8; ++chunk) {
      std::string in(std::uniform_int_distribution<std::size_t>(0, 12)(rng), '\0');
      for (auto& c : in) c = static_cast<char>(byte(rng));
      std::string out = d.Decode(in);
      // Each chunk's output must be valid on its own, not just the joined result.
      ASSERT_TRUE(validUtf8(out)) << testing::PrintToString(in);
    }
    ASSERT_TRUE(validUtf8(d.Flush()));
  }
}

}  // namespace

}  // namespace corvane
