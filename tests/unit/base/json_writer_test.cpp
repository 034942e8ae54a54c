#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

struct jsonCase {
  std::string in;
  std::string want;
};

TEST(JsonWriter, StringEscapes) {
  const jsonCase cases[] = {
      {"", R"("")"},
      {"main", R"("main")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9z", R"("x\u2028y\u2029z")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      // One replacement per invalid byte.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82" "A", R"("\ufffd\ufffdA")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},
      {"end\xf0\x9f\x98", R"("end\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.want;
}

TEST(JsonWriter, AppendsAfterExistingText) {
  // appendJsonString adds to the end of out and leaves the text already there in place.
  std::string out = "{\"cwd\":";
  appendJsonString(out, "/home/a<b");
  EXPECT_EQ(out, R"({"cwd":"/home/a\u003cb")");
}

TEST(JsonWriter, StringArray) {
  // An empty list gives [], and empty strings inside a list are kept as "".
  EXPECT_EQ(jsonStringArray({}), "[]");
  EXPECT_EQ(jsonStringArray({"main"}), R"(["main"])");
  EXPECT_EQ(jsonStringArray({"a", "", "x&y"}), R"(["a","","x\u0026y"])");
}

}  // namespace

}  // namespace corvane
