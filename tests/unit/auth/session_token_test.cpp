/*
 * Tests the session tokens made and checked by createSessionToken and parseSessionToken, which
 * have three base64url parts joined by dots. The fixture swaps the signing key in startupSettings
 * for a known key and restores it afterwards, so signJWT on the test side produces the signatures
 * the code under test expects. signedToken signs any JSON header and claims with the right key,
 * which lets a malformed token pass the signature check and reach the header and claim checks. The
 * file also tests constantTimeEqual and the exact login and logout cookie strings.
 */
#include "auth/session_token.h"

#include <gtest/gtest.h>

#include "auth/system_user.h"
#include "base/base64.h"
#include "base/settings.h"

namespace corvane {

namespace {

// The same key goes into the settings and into signedToken. If the two differed, every hand-made
// token would fail on its signature, and the refusal cases would prove nothing.
const std::string key = "unit-test signing key of 32 bytes";
// A fixed clock makes the expiry values in the claims exact.
constexpr std::int64_t now = 1700000000;

class SessionTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old key is saved so that TearDown can put it back and other tests see the process
    // setting unchanged.
    saved_ = startupSettings().signingKey;
    startupSettings().signingKey = key;
  }
  void TearDown() override { startupSettings().signingKey = saved_; }
  std::string saved_;
};

// A token from raw JSON texts, signed with the right key.
std::string signedToken(std::string_view header, std::string_view claims) {
  std::string input = base64UrlEncode(header) + "." + base64UrlEncode(claims);
  // The signature covers the encoded header and claims joined by a dot, which is the part before
  // the last dot in a token.
  return input + "." + signJWT(input, key);
}

std::string claimsFor(std::string_view sub, std::int64_t exp) {
  // The claims text is built by hand with no escaping, so sub must be a plain name. iat is fixed
  // at 1.
  return "{\"sub\":\"" + std::string(sub) + "\",\"exp\":" + std::to_string(exp) + ",\"iat\":1}";
}

const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";

TEST_F(SessionTokenTest, CreatedTokenHasFixedHeaderExactClaimsAnd43CharSignature) {
  sessionData account;
  account.Username = "a<b>&c";
  std::string token = createSessionToken(account, now);
  auto dot1 = token.find('.');
  auto dot2 = token.rfind('.');
  EXPECT_EQ(token.substr(0, dot1), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  EXPECT_EQ(*base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"sub":"a\u003cb\u003e\u0026c","exp":1702592000,"iat":1700000000})");
  EXPECT_EQ(token.size() - dot2 - 1, 43u);
  EXPECT_EQ(token.substr(dot2 + 1), signJWT(token.substr(0, dot2), key));
}

// Expiry is exclusive: the token parses at exp - 1 and is refused at exp. The UID and the home
// directory are not in the claims, so they come from the account named by sub.
TEST_F(SessionTokenTest, ValidUntilTheSecondBeforeExp) {
  sessionData account;
  account.Username = "root";
  std::string token = createSessionToken(account, now);
  const std::int64_t exp = now + sessionLifetimeSeconds;

  auto s = parseSessionToken(token, exp - 1);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Username, "root");
  EXPECT_EQ(s->UID, 0u);
  EXPECT_EQ(s->Home, "/root");
  EXPECT_EQ(s->Expires, exp);

  EXPECT_FALSE(parseSessionToken(token, exp).has_value());
}

TEST_F(SessionTokenTest, RefusesEveryMalformedOrForeignToken) {
  const std::int64_t exp = now + 100;
  // The unchanged token must parse, so each refusal below comes from the one change its case
  // names.
  const std::string good = signedToken(hs256, claimsFor("root", exp));
  ASSERT_TRUE(parseSessionToken(good, now).has_value());

  auto dot2 = good.rfind('.');
  // input is the good token's header and claims. It is re-signed with another key in the first
  // case.
  std::string input = good.substr(0, dot2);
  std::string otherClaims = base64UrlEncode(claimsFor("root", exp + 1000));
  // This header names no algorithm and carries no signature. It is tried with an empty signature
  // part.
  std::string noneInput = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(claimsFor("root", exp));

  struct testCase {
    const char* what;
    std::string token;
  };
  const testCase cases[] = {
      {"signed with another key", input + "." + signJWT(input, "another key")},
      {"claims changed, old signature", good.substr(0, good.find('.') + 1) + otherClaims + good.substr(dot2)},
      {"two parts", input},
      {"four parts", good + ".x"},
      {"empty", ""},
      {"alg none re-signed", signedToken(R"({"alg":"none","typ":"JWT"})", claimsFor("root", exp))},
      {"alg none unsigned", noneInput + "."},
      {"HS512 re-signed", signedToken(R"({"alg":"HS512","typ":"JWT"})", claimsFor("root", exp))},
      {"typ missing", signedToken(R"({"alg":"HS256"})", claimsFor("root", exp))},
      {"alg not a string", signedToken(R"({"alg":1,"typ":"JWT"})", claimsFor("root", exp))},
      {"empty sub", signedToken(hs256, claimsFor("", exp))},
      {"sub missing", signedToken(hs256, "{\"exp\":" + std::to_string(exp) + "}")},
      {"sub not a string", signedToken(hs256, "{\"sub\":7,\"exp\":" + std::to_string(exp) + "}")},
      {"exp a string", signedToken(hs256, "{\"sub\":\"root\",\"exp\":\"" + std::to_string(exp) + "\"}")},
      {"exp a fraction", signedToken(hs256, "{\"sub\":\"root\",\"exp\":" + std::to_string(exp) + ".5}")},
      {"exp missing", signedToken(hs256, R"({"sub":"root"})")},
      {"iat a string", signedToken(hs256, "{\"sub\":\"root\",\"exp\":" + std::to_string(exp) + ",\"iat\":\"x\"}")},
      {"claims not an object", signedToken(hs256, R"(["root"])")},
      {"claims not JSON", signedToken(hs256, "sub=root")},
      {"unknown account", signedToken(hs256, claimsFor("no-such-user-cvt", exp))},
  };
  // Every case is checked at now, before exp, so an expiry check cannot be the cause of a refusal.
  for (const testCase& c : cases) EXPECT_FALSE(parseSessionToken(c.token, now).has_value()) << c.what;

  // Base64url padding or the standard alphabet in a signed part is refused, not tolerated.
  std::string claimsB64 = base64UrlEncode(claimsFor("root", exp) + " ");  // length not a multiple of 3
  ASSERT_NE(claimsB64.size() % 4, 0u);
  // 4 - size % 4 '=' characters give the standard padded length. The padded text is then signed
  // with the right key, so the padding alone must cause the refusal.
  std::string padded = input.substr(0, input.find('.') + 1) + claimsB64 + std::string(4 - claimsB64.size() % 4, '=');
  EXPECT_FALSE(parseSessionToken(padded + "." + signJWT(padded, key), now).has_value());
}

// Unknown header and claim members such as kid and aud are accepted, even when the claim is not a
// string.
TEST_F(SessionTokenTest, IgnoresUnknownMembers) {
  std::string token = signedToken(R"({"alg":"HS256","typ":"JWT","kid":"x"})",
                                  "{\"sub\":\"root\",\"exp\":" + std::to_string(now + 5) + ",\"aud\":[1]}");
  EXPECT_TRUE(parseSessionToken(token, now).has_value());
}

// The last case differs only after an embedded NUL. It shows that all bytes are compared, not a C
// string.
TEST(ConstantTimeEqualTest, SameLengthAndBytes) {
  struct testCase {
    std::string_view a, b;
    bool equal;
  };
  const testCase cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"xbc", "abc", false},
      {"abc", "ab", false},
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const testCase& c : cases) EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(SessionCookieTest, ExactForms) {
  // Max-Age 2592000 equals the 30-day gap between iat and exp seen in the created token.
  EXPECT_EQ(loginCookie("t.o.k"), "corvane_session=t.o.k; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
  EXPECT_EQ(logoutCookie(), "corvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

}  // namespace

}  // namespace corvane
