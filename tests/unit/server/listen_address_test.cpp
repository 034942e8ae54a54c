/*
 * Checks resolveListenAddress against host:port strings. Numeric IPv4 and bracketed IPv6 forms
 * resolve to the printed endpoint, and an empty host binds the IPv6 wildcard. Malformed forms
 * return an error whose text repeats the address.
 */
#include "server/listen_address.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(ListenAddress, NumericForms) {
  asio::io_context io;
  struct row {
    std::string address, endpoint;
    bool anyHost;
  };
  for (const row& r : std::initializer_list<row>{
           {"127.0.0.1:4489", "127.0.0.1:4489", false},
           {"[::1]:80", "[::1]:80", false},
           {":0", "[::]:0", true},
           {"[::]:65535", "[::]:65535", false},
       }) {
    auto got = resolveListenAddress(io, r.address);
    ASSERT_TRUE(got.ok()) << r.address << ": " << got.err().text;
    std::ostringstream ep;
    ep << got->endpoint;
    EXPECT_EQ(ep.str(), r.endpoint) << r.address;
    // Only the empty-host row expects anyHost. An explicit [::] prints the same wildcard endpoint
    // yet leaves the flag false.
    EXPECT_EQ(got->anyHost, r.anyHost) << r.address;
  }
}

TEST(ListenAddress, Refusals) {
  asio::io_context io;
  for (const auto& [address, text] : std::initializer_list<std::pair<std::string, std::string>>{
           {"4489", "address 4489: missing port in address"},
           {"[::1]", "address [::1]: missing port in address"},
           {"::1:80", "address ::1:80: too many colons in address"},
       }) {
    auto got = resolveListenAddress(io, address);
    ASSERT_FALSE(got.ok()) << address;
    EXPECT_EQ(got.err().text, text);
  }
}

}  // namespace corvane
