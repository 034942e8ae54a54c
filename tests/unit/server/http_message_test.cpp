/*
 * Checks the shared HTTP message helpers: case-insensitive name matching, request header and query
 * lookup, reply header editing, the removal of line breaks from reply values, and status texts.
 */
#include "server/http_message.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(HttpMessage, EqualsIgnoreCase) {
  EXPECT_TRUE(equalsIgnoreCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalsIgnoreCase("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equalsIgnoreCase("a", "b"));
}

TEST(HttpMessage, RequestHeaderAndQueryParam) {
  httpRequest req;
  // With duplicates, header() returns the first in order, whatever the case of the name asked for.
  req.headers = {{"X-Forwarded-For", "10.0.0.1"}, {"x-forwarded-for", "10.0.0.2"}};
  // queryParam matches names case-sensitively and returns the first value, percent-decoded; it
  // gives nothing for bad, whose %zz cannot be decoded, or for x, whose value is 1;y.
  req.rawQuery = "bad=%zz&session=a%40b&session=second&x=1;y";
  EXPECT_EQ(req.header("x-forwarded-FOR"), "10.0.0.1");
  EXPECT_FALSE(req.header("Cookie"));
  EXPECT_EQ(req.queryParam("session"), "a@b");
  EXPECT_FALSE(req.queryParam("bad"));
  EXPECT_FALSE(req.queryParam("x"));
  EXPECT_FALSE(req.queryParam("Session"));
}

TEST(HttpMessage, ReplySetReplacesAllKeepsFirstPlace) {
  httpReply reply;
  reply.add("Set-Cookie", "a=1");
  reply.add("Content-Type", "text/html");
  reply.add("set-cookie", "b=2");
  // set drops every same-named header in any case and puts the one value in the first one's place;
  // a name not yet present goes at the end.
  reply.set("SET-COOKIE", "c=3");
  ASSERT_EQ(reply.headers.size(), 2u);
  EXPECT_EQ(reply.headers[0].value, "c=3");
  EXPECT_EQ(reply.headers[1].name, "Content-Type");
  reply.set("Location", "/x");
  EXPECT_EQ(reply.headers.back().name, "Location");
  EXPECT_EQ(reply.get("location"), "/x");
  reply.erase("set-cookie");
  EXPECT_FALSE(reply.get("Set-Cookie"));
  EXPECT_EQ(reply.headers.size(), 2u);
}

TEST(HttpMessage, ReplyValuesNeverCarryLineBreaks) {
  httpReply reply;
  reply.set("Location", "/a\r\nSet-Cookie: x=1");
  reply.add("X-Test", "a\nb\rc");
  // Each CR or LF becomes one space, so a CRLF pair turns into two spaces.
  EXPECT_EQ(reply.get("Location"), "/a  Set-Cookie: x=1");
  EXPECT_EQ(reply.get("X-Test"), "a b c");
}

TEST(HttpMessage, StatusText) {
  EXPECT_EQ(statusText(101), "Switching Protocols");
  EXPECT_EQ(statusText(200), "OK");
  EXPECT_EQ(statusText(302), "Found");
  EXPECT_EQ(statusText(404), "Not Found");
  EXPECT_EQ(statusText(416), "Requested Range Not Satisfiable");
  EXPECT_EQ(statusText(431), "Request Header Fields Too Large");
  // A code without a known text gives an empty string.
  EXPECT_EQ(statusText(599), "");
}

}  // namespace

}  // namespace corvane
