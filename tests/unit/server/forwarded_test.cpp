/*
 * Checks forwarded-header handling: the form that validForwardedPrefix accepts for a prefix,
 * forwardedPrefix and forwardedHttps taking their headers only from a loopback peer, and redirect
 * putting the request's redirectPrefix before an absolute Location target.
 */
#include "server/forwarded.h"

#include <gtest/gtest.h>

#include <string>

#include "server/replies.h"

namespace corvane {

namespace {

TEST(ForwardedPrefix, Form) {
  // One slash and 99 letters make 100 characters, the longest prefix accepted; one letter more,
  // 101, is refused.
  const std::string longest = "/" + std::string(99, 'a');
  struct testCase {
    std::string value;
    bool valid;
  };
  // A valid prefix starts with one slash, ends without one, and has no empty, . or .. segment, no
  // space, percent sign, query, line break, non-ASCII byte or scheme. A segment that merely starts
  // with dots, such as ..a or .b, is allowed.
  const testCase cases[] = {
      {"/terminal", true},
      {"/a/b-c/d_e/v1.2", true},
      {"/..a/.b", true},
      {longest, true},
      {longest + "a", false},  // 101 characters
      {"", false},
      {"/", false},
      {"terminal", false},
      {"/terminal/", false},
      {"//terminal", false},
      {"/a//b", false},
      {"/a/./b", false},
      {"/a/..", false},
      {"/.", false},
      {"/a b", false},
      {"/a%2fb", false},
      {"/a?x", false},
      {"/a\r\nSet-Cookie: x", false},
      {"/t\xc3\xa9rminal", false},
      {"http://evil.example/x", false},
  };
  for (const testCase& c : cases) EXPECT_EQ(validForwardedPrefix(c.value), c.valid) << c.value;
}

// Builds a request from a peer's address text, with at most one header.
httpRequest fromPeer(const char* peer, const char* name = nullptr, const char* value = nullptr) {
  httpRequest req;
  req.peer = peer;
  if (name) req.headers.push_back({name, value});
  return req;
}

TEST(ForwardedPrefix, OnlyFromALoopbackPeer) {
  EXPECT_EQ(forwardedPrefix(fromPeer("127.0.0.1:5000", "X-Forwarded-Prefix", "/terminal")), "/terminal");
  // The header name matches whatever its case, and an IPv6 loopback peer in brackets counts as
  // loopback.
  EXPECT_EQ(forwardedPrefix(fromPeer("[::1]:5000", "x-forwarded-prefix", "/a/b")), "/a/b");
  EXPECT_EQ(forwardedPrefix(fromPeer("192.0.2.4:5000", "X-Forwarded-Prefix", "/terminal")), "");
  // Even a loopback peer's prefix is dropped when it fails validForwardedPrefix.
  EXPECT_EQ(forwardedPrefix(fromPeer("127.0.0.1:5000", "X-Forwarded-Prefix", "/a/../b")), "");
  EXPECT_EQ(forwardedPrefix(fromPeer("127.0.0.1:5000")), "");
}

TEST(ForwardedProto, HttpsOnlyFromALoopbackPeer) {
  EXPECT_TRUE(forwardedHttps(fromPeer("127.0.0.1:5000", "X-Forwarded-Proto", "https")));
  EXPECT_TRUE(forwardedHttps(fromPeer("[::1]:5000", "X-Forwarded-Proto", "HTTPS")));
  EXPECT_FALSE(forwardedHttps(fromPeer("127.0.0.1:5000", "X-Forwarded-Proto", "http")));
  // Only the whole value https, in any case, counts; a list that starts with https does not.
  EXPECT_FALSE(forwardedHttps(fromPeer("127.0.0.1:5000", "X-Forwarded-Proto", "https, http")));
  EXPECT_FALSE(forwardedHttps(fromPeer("127.0.0.1:5000")));
  EXPECT_FALSE(forwardedHttps(fromPeer("192.0.2.4:5000", "X-Forwarded-Proto", "https")));
}

TEST(Redirect, TheRequestsPrefixGoesBeforeAnAbsoluteTarget) {
  struct testCase {
    const char* prefix;
    const char* target;
    const char* location;
  };
  const testCase cases[] = {
      {"", "/login?error=1", "/login?error=1"},
      {"/terminal", "/login?error=1", "/terminal/login?error=1"},
      {"/terminal", "/", "/terminal/"},
      {"/a/b", "/login", "/a/b/login"},
      {"/terminal", "./", "./"},  // relative targets are relative to where the browser is
  };
  for (const testCase& c : cases) {
    httpRequest req;
    req.method = "GET";
    req.redirectPrefix = c.prefix;
    httpReply reply;
    redirect(req, reply, c.target);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.get("Location").value_or(""), c.location) << c.prefix << c.target;
    // The body's link is the same Location text that the header carries.
    EXPECT_EQ(reply.body, "<a href=\"" + std::string(c.location) + "\">Found</a>.\n\n");
  }
}

}  // namespace

}  // namespace corvane
