/*
 * Tests checkWebSocketHandshake, which returns either the Sec-WebSocket-Accept value for a valid
 * upgrade request or a handshakeRefusal with an HTTP status and reason. A valid request needs an
 * 'upgrade' token in Connection, 'websocket' in Upgrade, method GET, version 13, and a key that
 * decodes to 16 bytes.
 */
#include "server/websocket_handshake.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

httpRequest upgradeRequest() {
  httpRequest r;
  r.method = "GET";
  r.headers = {{"Connection", "keep-alive, Upgrade"},
               {"Upgrade", "websocket"},
               {"Sec-WebSocket-Version", "13"},
               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  return r;
}

// Overwrites every header with this name, compared without case. A missing header is not added.
void setHeader(httpRequest& r, const std::string& name, const std::string& value) {
  for (auto& h : r.headers)
    if (equalsIgnoreCase(h.name, name)) h.value = value;
}

TEST(WebSocketHandshake, AcceptKeyOfTheRfcExample) {
  auto got = checkWebSocketHandshake(upgradeRequest());
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Each broken request fails at its own test, in the order Connection, Upgrade, method,
// version, key: a request broken twice reports the earlier test.
TEST(WebSocketHandshake, RefusalsInOrder) {
  struct refusalCase {
    const char* what;
    void (*breakIt)(httpRequest&);
    int status;
    const char* why;
  };
  // The first four cases also break a later check, so the expected reason proves which check ran
  // first. Only the method check answers 405. Twenty unpadded base64 characters decode to 15
  // bytes, so the short key fails the 16-byte rule.
  const refusalCase cases[] = {
      {"no upgrade token", [](httpRequest& r) { setHeader(r, "Connection", "keep-alive"); r.method = "POST"; }, 400,
       "'upgrade' token not found in 'Connection' header"},
      {"upgrade header", [](httpRequest& r) { setHeader(r, "Upgrade", "h2c"); r.method = "POST"; }, 400,
       "'websocket' token not found in 'Upgrade' header"},
      {"method", [](httpRequest& r) { r.method = "POST"; setHeader(r, "Sec-WebSocket-Version", "8"); }, 405,
       "request method is not GET"},
      {"version", [](httpRequest& r) { setHeader(r, "Sec-WebSocket-Version", "8"); setHeader(r, "Sec-WebSocket-Key", "x"); },
       400, "13 not found"},
      {"short key", [](httpRequest& r) { setHeader(r, "Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAA"); }, 400, "16-byte"},
      {"key not base64", [](httpRequest& r) { setHeader(r, "Sec-WebSocket-Key", "!!!!!!!!!!!!!!!!!!!!!!=="); }, 400,
       "16-byte"},
  };
  for (const auto& c : cases) {
    auto r = upgradeRequest();
    c.breakIt(r);
    auto got = checkWebSocketHandshake(r);
    ASSERT_TRUE(std::holds_alternative<handshakeRefusal>(got)) << c.what;
    EXPECT_EQ(std::get<handshakeRefusal>(got).status, c.status) << c.what;
    EXPECT_NE(std::get<handshakeRefusal>(got).why.find(c.why), std::string::npos) << c.what;
  }
}

TEST(WebSocketHandshake, TokensIgnoreCaseAndSpaces) {
  auto r = upgradeRequest();
  // Connection is matched as a trimmed, case-insensitive token, and the Upgrade value is matched
  // case-insensitively.
  setHeader(r, "Connection", "  UPGRADE ");
  setHeader(r, "Upgrade", "WebSocket");
  EXPECT_TRUE(std::holds_alternative<std::string>(checkWebSocketHandshake(r)));
}

}  // namespace

}  // namespace corvane
