/*
 * Tests how clientIP picks the key for a request and how mediaType parses a Content-Type value.
 * The ClientIPTest cases build an httpRequest from a peer address and optional X-Forwarded-For
 * headers. They check that the last element of the header is used only when the peer is a loopback
 * address and that element is a bare IP address; in every other case the peer's host is the key.
 * MediaTypeTest checks that the type/subtype is lowercased and that malformed values are refused.
 */
#include "auth/login_handlers.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(ClientIPTest, ForwardedForCountsOnlyFromALoopbackPeer) {
  struct testCase {
    const char* peer;
    const char* forwarded;  // nullptr: no header
    const char* key;
  };
  const testCase cases[] = {
      {"127.0.0.1:5000", "203.0.113.7, 198.51.100.2", "198.51.100.2"},
      {"127.0.0.1:5000", "198.51.100.2", "198.51.100.2"},
      {"127.8.9.10:5000", " 198.51.100.2 ", "198.51.100.2"},
      {"[::1]:5000", "2001:db8::7", "2001:db8::7"},
      {"[::ffff:127.0.0.1]:5000", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1:5000", nullptr, "127.0.0.1"},
      {"127.0.0.1:5000", "", "127.0.0.1"},
      {"127.0.0.1:5000", "198.51.100.2, ", "127.0.0.1"},  // empty last element
      {"192.0.2.4:5000", "198.51.100.2", "192.0.2.4"},     // a direct client cannot pick its key
      {"[2001:db8::1]:443", "127.0.0.1", "2001:db8::1"},
      {"[::ffff:192.0.2.4]:5000", "198.51.100.2", "::ffff:192.0.2.4"},
      {"no-port", nullptr, "no-port"},
      {"::1", "198.51.100.2", "198.51.100.2"},  // unsplittable, but the whole text is loopback
      // Only an IP address is a key: anything else would let every request pick a new one.
      {"127.0.0.1:5000", "unknown", "127.0.0.1"},
      {"127.0.0.1:5000", "198.51.100.2:4000", "127.0.0.1"},
      {"127.0.0.1:5000", "[2001:db8::7]", "127.0.0.1"},
      {"127.0.0.1:5000", "2001:db8::7%eth0", "127.0.0.1"},
      {"127.0.0.1:5000", "198.51.100.2, 198.51.100.3 x", "127.0.0.1"},
      {"127.0.0.1:5000", "198.51.100.256", "127.0.0.1"},
      {"127.0.0.1:5000", "attacker, ::ffff:198.51.100.2", "::ffff:198.51.100.2"},
  };
  for (const testCase& c : cases) {
    httpRequest req;
    req.peer = c.peer;
    // A nullptr in the table means no header is added at all. This is different from the "" case,
    // which adds a header with an empty value.
    if (c.forwarded) req.headers.push_back({"X-Forwarded-For", c.forwarded});
    // The peer and the header value go into the failure message so that a failing row can be found
    // among the many cases.
    EXPECT_EQ(clientIP(req), c.key) << c.peer << " / " << (c.forwarded ? c.forwarded : "(none)");
  }
}

// Two values must fall back to the peer host: a header of 65536 digit characters (64 * 1024), and
// an address followed by a NUL and more bytes.
TEST(ClientIPTest, AHugeOrNulHoldingForwardedValueIsNoKey) {
  httpRequest req;
  req.peer = "127.0.0.1:5000";
  req.headers.push_back({"X-Forwarded-For", std::string(64 * 1024, '1')});
  EXPECT_EQ(clientIP(req), "127.0.0.1");
  // The explicit length of 17 keeps the NUL and "junk" inside the std::string. Built from the
  // literal alone, the string would stop at the NUL and hold a valid address.
  req.headers[0].value = std::string("198.51.100.2\0junk", 17);
  EXPECT_EQ(clientIP(req), "127.0.0.1");
}

// Header names match without regard to case. The lowercase header comes first, so it is used, and
// the second header is ignored.
TEST(ClientIPTest, OnlyTheFirstForwardedForHeaderCounts) {
  httpRequest req;
  req.peer = "127.0.0.1:5000";
  req.headers.push_back({"x-forwarded-for", "198.51.100.2"});
  req.headers.push_back({"X-Forwarded-For", "203.0.113.7"});
  EXPECT_EQ(clientIP(req), "198.51.100.2");
}

// mediaType returns the lowercased type/subtype with its parameters dropped. It returns an empty
// optional for a missing part, trailing text, a parameter without a name or value, an unterminated
// quoted string, or a character such as '@' in a token. A quoted parameter may hold escaped
// quotes, and a trailing ';' is accepted.
TEST(MediaTypeTest, WellFormedAndMalformed) {
  struct testCase {
    const char* value;
    const char* type;  // nullptr: malformed
  };
  const testCase cases[] = {
      {"application/x-www-form-urlencoded", "application/x-www-form-urlencoded"},
      {"Application/X-WWW-Form-URLEncoded; charset=UTF-8", "application/x-www-form-urlencoded"},
      {" text/plain ;charset=\"utf \\\"8\\\"\" ", "text/plain"},
      {"multipart/form-data; boundary=----abc", "multipart/form-data"},
      {"text/plain;", "text/plain"},
      {"text", nullptr},
      {"text/", nullptr},
      {"/plain", nullptr},
      {"text/plain garbage", nullptr},
      {"text/plain; charset", nullptr},
      {"text/plain; charset=", nullptr},
      {"text/plain; charset=\"open", nullptr},
      {"text/plain; =x", nullptr},
      {"text/pl@in", nullptr},
  };
  for (const testCase& c : cases) {
    auto t = mediaType(c.value);
    if (c.type) {
      ASSERT_TRUE(t.has_value()) << c.value;
      EXPECT_EQ(*t, c.type) << c.value;
    } else {
      // value_or("") prints whatever type was wrongly returned for a value that should have been
      // refused.
      EXPECT_FALSE(t.has_value()) << c.value << " -> " << t.value_or("");
    }
  }
}

}  // namespace

}  // namespace corvane
