/*
 * Checks that the Content-Security-Policy header lists the jsdelivr CDN only when its argument is
 * true.
 */
#include "main/routes.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(ContentSecurityPolicy, NamesTheCdnOnlyWhenThePageMayUseIt) {
  EXPECT_EQ(contentSecurityPolicy(true),
            "default-src 'self'; script-src 'self' https://cdn.jsdelivr.net 'unsafe-inline' 'wasm-unsafe-eval'; "
            "style-src 'self' https://cdn.jsdelivr.net 'unsafe-inline'; connect-src 'self' wss: ws: "
            "https://cdn.jsdelivr.net; img-src 'self' data:; font-src 'self' https://cdn.jsdelivr.net;");
  // Without the CDN, each directive keeps only its own sources, and connect-src still allows ws
  // and wss.
  EXPECT_EQ(contentSecurityPolicy(false),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'self' "
            "'unsafe-inline'; connect-src 'self' wss: ws:; img-src 'self' data:; font-src 'self';");
}

}  // namespace

}  // namespace corvane
