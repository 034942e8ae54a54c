/*
 * Tests originAllowed, which accepts a WebSocket request with no Origin, or one whose Origin host
 * and port equal the Host header. The comparison ignores case, and an http Origin without a port
 * matches Host port 80. A loopback peer may name the compared host through X-Forwarded-Host, but a
 * remote peer cannot. A missing Host, a 'null' Origin or a file origin is refused.
 */
#include "terminal/origin_check.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

// Builds a GET /ws request; only the peer and headers vary between rows.
httpRequest request(std::string peer, std::vector<httpHeader> headers) {
  httpRequest req;
  req.method = "GET";
  req.path = "/ws";
  req.peer = std::move(peer);
  req.headers = std::move(headers);
  return req;
}

TEST(OriginAllowed, OnlyThePagesOfThisServer) {
  const std::string local = "127.0.0.1:5000", remote = "203.0.113.9:5000";
  struct row {
    std::string peer;
    std::vector<httpHeader> headers;
    bool allowed;
  } rows[] = {
      {local, {{"Host", "127.0.0.1:4489"}}, true},  // no Origin: not a page
      {local, {{"Host", "127.0.0.1:4489"}, {"Origin", "http://127.0.0.1:4489"}}, true},
      {local, {{"Host", "LocalHost:4489"}, {"Origin", "http://localhost:4489"}}, true},
      {local, {{"Host", "127.0.0.1:4489"}, {"Origin", "http://127.0.0.1:4490"}}, false},  // same site, other port
      {local, {{"Host", "127.0.0.1:4489"}, {"Origin", "http://localhost:4489"}}, false},
      {local, {{"Host", "127.0.0.1:4489"}, {"Origin", "null"}}, false},
      {local, {{"Host", "127.0.0.1:4489"}, {"Origin", "file://"}}, false},
      {local, {{"Host", "example.com"}, {"Origin", "http://example.com"}}, true},
      {local, {{"Host", "example.com:80"}, {"Origin", "http://example.com"}}, true},
      {local, {{"Host", "example.com"}, {"Origin", "http://example.com:8080"}}, false},
      {local, {{"Host", "[::1]:4489"}, {"Origin", "http://[::1]:4489"}}, true},
      {local, {{"Origin", "http://127.0.0.1:4489"}}, false},  // no Host to compare with
      // Behind a proxy on this machine the browser asked for the forwarded host.
      {local, {{"Host", "127.0.0.1:4489"}, {"X-Forwarded-Host", "term.example.com"}, {"Origin", "https://term.example.com"}}, true},
      {"[::1]:5000", {{"Host", "127.0.0.1:4489"}, {"X-Forwarded-Host", "term.example.com"}, {"Origin", "https://term.example.com"}}, true},
      {local, {{"Host", "127.0.0.1:4489"}, {"X-Forwarded-Host", "term.example.com"}, {"Origin", "https://evil.example.com"}}, false},
      // Anyone else cannot pick the host to compare with.
      {remote, {{"Host", "127.0.0.1:4489"}, {"X-Forwarded-Host", "evil.example.com"}, {"Origin", "http://evil.example.com"}}, false},
      {remote, {{"Host", "term.example.com"}, {"Origin", "http://term.example.com"}}, true},
  };
  // Each row builds a fresh request, so no header carries over between rows.
  for (const auto& r : rows) {
    std::string what = r.peer;
    // Builds a readable label of the peer and headers for a failing row.
    for (const auto& h : r.headers) what += " " + h.name + "=" + h.value;
    EXPECT_EQ(originAllowed(request(r.peer, r.headers)), r.allowed) << what;
  }
}

}  // namespace

}  // namespace corvane
