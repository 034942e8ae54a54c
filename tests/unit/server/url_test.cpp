/*
 * Tests the URL decoders and the query parsers. decodePath turns percent escapes into bytes but
 * keeps '+', while decodeQueryComponent also maps '+' to a space. Both fail on a '%' not followed
 * by two hex digits. parseQuery splits on '&', drops empty pieces, splits each pair at its first
 * '=' and fails on the first bad pair, while parseQueryLenient skips bad pairs and keeps the rest.
 */
#include "server/url.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(Url, DecodePath) {
  EXPECT_EQ(decodePath("/a%20b+c/%41%2f"), "/a b+c/A/");
  EXPECT_EQ(decodePath("%e4%B8%ad"), "\xe4\xb8\xad");
  EXPECT_EQ(decodePath("%00"), std::string(1, '\0'));
  // '%%41' fails because the first '%' is followed by '%4', which is not two hex digits.
  for (const char* bad : {"%", "%4", "%zz", "a%g0", "%%41"}) EXPECT_FALSE(decodePath(bad)) << bad;
}

TEST(Url, DecodeQueryComponent) {
  EXPECT_EQ(decodeQueryComponent("a+b%2Bc"), "a b+c");
  EXPECT_EQ(decodeQueryComponent(""), "");
  EXPECT_FALSE(decodeQueryComponent("100%"));
}

std::vector<std::pair<std::string, std::string>> flat(const std::vector<queryPair>& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : pairs) out.emplace_back(p.key, p.value);
  return out;
}

using kv = std::vector<std::pair<std::string, std::string>>;

TEST(Url, ParseQuerySplitsPairs) {
  struct queryCase {
    std::string in;
    kv want;
  };
  const queryCase cases[] = {
      {"", {}},
      {"session=main", {{"session", "main"}}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"e=a=b", {{"e", "a=b"}}},
      {"=v", {{"", "v"}}},
      {"user+name=J%C3%B6rg+K&p=%26%3D%2B", {{"user name", "J\xc3\xb6rg K"}, {"p", "&=+"}}},
  };
  for (const auto& c : cases) {
    auto got = parseQuery(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.err().text;
    EXPECT_EQ(flat(*got), c.want) << c.in;
    EXPECT_EQ(flat(parseQueryLenient(c.in)), c.want) << c.in;
  }
}

TEST(Url, ParseQueryErrors) {
  struct badCase {
    std::string in;
    std::string err;
    kv lenient;  // what survives when bad pairs are skipped
  };
  // A ';' inside a pair fails the strict parser and drops only that pair in lenient mode. The
  // error quotes the '%' and at most two following characters, e.g. '%zzz' reports '%zz' and a
  // trailing '%' reports just '%'.
  const badCase cases[] = {
      {"a=1;b=2", "invalid semicolon separator in query", {}},
      {"a=1&b=x;y&c=3", "invalid semicolon separator in query", {{"a", "1"}, {"c", "3"}}},
      {"a=%zz&b=2", R"(invalid URL escape "%zz")", {{"b", "2"}}},
      {"b=2&%zzz=1", R"(invalid URL escape "%zz")", {{"b", "2"}}},
      {"a=1&b=%4", R"(invalid URL escape "%4")", {{"a", "1"}}},
      {"a=%", R"(invalid URL escape "%")", {}},
      {"a=%\n1", R"(invalid URL escape "%\n1")", {}},
  };
  for (const auto& c : cases) {
    auto got = parseQuery(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.err().text, c.err) << c.in;
    EXPECT_EQ(flat(parseQueryLenient(c.in)), c.lenient) << c.in;
  }
}

}  // namespace

}  // namespace corvane
