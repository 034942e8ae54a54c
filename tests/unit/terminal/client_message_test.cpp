/*
 * Tests decodeClientMessage on a table of payloads. A JSON object or null decodes to an optional
 * type, data, cols and rows, and anything else returns no message. Keys match without case, the
 * last non-null value of a key wins, and unknown keys of any JSON type are skipped. cols and rows
 * must be integers from 0 to 65535, and a lone surrogate escape becomes U+FFFD.
 */
#include "terminal/client_message.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

struct row {
  std::string payload;
  bool message;  // false: not a client message (typed as raw input)
  // Defaults let the refusing rows give only the payload and the flag.
  std::optional<std::string> type = {}, data = {};
  std::optional<int> cols = {}, rows = {};
};

TEST(DecodeClientMessage, Table) {
  const std::optional<std::string> none;
  const std::optional<int> no;
  // A leading minus, a fraction or an exponent is refused even when the value is a whole number in
  // range, as the rows for -0, 1.0 and 1e2 show. Trailing text after the object, a truncated
  // object and non-object JSON are refused too.
  const row rows[] = {
      {R"({"type":"input","data":"ls\r"})", true, "input", "ls\r", no, no},
      {R"({"type":"input","data":"\u001b[A"})", true, "input", "\x1b[A", no, no},
      {R"({"type":"resize","cols":120,"rows":40})", true, "resize", none, 120, 40},
      {R"({"type":"resize","cols":0,"rows":65535})", true, "resize", none, 0, 65535},
      {R"( {"TYPE":"input","DaTa":"x"} )", true, "input", "x", no, no},
      {R"({"type":"INPUT","data":"x"})", true, "INPUT", "x", no, no},  // values stay case-sensitive
      {R"({"type":"input","Type":"resize"})", true, "resize", none, no, no},  // last one wins
      {R"({"type":"input","type":null})", true, "input", none, no, no},        // null changes nothing
      {R"({"cols":null,"other":[1,{"x":2}],"more":1.5e3})", true, none, none, no, no},
      {R"({"data":"\u00e9\ud83d\ude00"})", true, none, "\xc3\xa9\xf0\x9f\x98\x80", no, no},
      {R"({"data":"a\ud800b\udc00\\ud800"})", true, none, "a\xef\xbf\xbd" "b\xef\xbf\xbd\\ud800", no, no},
      {"{\"data\":\"\xff\"}", true, none, "\xff", no, no},  // bytes pass as sent
      {"null", true, none, none, no, no},
      {"{}", true, none, none, no, no},
      {R"({"type":"resize","cols":65536,"rows":1})", false},
      {R"({"type":"resize","cols":"120","rows":40})", false},
      {R"({"cols":1.0})", false},
      {R"({"cols":1e2})", false},
      {R"({"cols":-1})", false},
      {R"({"cols":-0})", false},
      {R"({"cols":99999999999999999999999})", false},
      {R"({"type":1})", false},
      {R"({"data":true})", false},
      {R"({"type":["input"]})", false},
      {R"({"type":"input","data":"x"} x)", false},
      {R"({"type":"input","data":"x"}{})", false},
      {R"({"type":"input")", false},
      {"[1]", false},
      {"\"input\"", false},
      {"42", false},
      {"ls\r", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& r : rows) {
    auto m = decodeClientMessage(r.payload);
    ASSERT_EQ(m.has_value(), r.message) << r.payload;
    if (!m) continue;
    EXPECT_EQ(m->type, r.type) << r.payload;
    EXPECT_EQ(m->data, r.data) << r.payload;
    // cols and rows are turned into std::optional<int> before comparing, so they match the table's
    // int columns.
    EXPECT_EQ(m->cols.has_value() ? std::optional<int>(*m->cols) : std::nullopt, r.cols) << r.payload;
    EXPECT_EQ(m->rows.has_value() ? std::optional<int>(*m->rows) : std::nullopt, r.rows) << r.payload;
  }
}

}  // namespace

}  // namespace corvane
