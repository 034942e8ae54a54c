/*
 * Checks the path cleaners and escapePath: a request path gets a leading slash, its repeated
 * slashes collapse, and . and .. are resolved without climbing above the root, keeping any
 * trailing slash.
 */
#include "server/clean_path.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(CleanPath, RequestPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"//a", "/a"},
      {"/a//b/", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../..", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/terminal/", "/terminal/"},
      {"a", "/a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanRequestPath(in), want) << in;
}

TEST(CleanPath, SlashPaths) {
  EXPECT_EQ(cleanSlashPath("/"), "/");
  EXPECT_EQ(cleanSlashPath("sw.js"), "sw.js");
  // A relative slash path keeps the .. that climbs past its start: a/../../b becomes ../b.
  EXPECT_EQ(cleanSlashPath("a/../../b"), "../b");
  EXPECT_EQ(cleanSlashPath("./"), ".");
}

TEST(CleanPath, EscapeKeepsPathCharacters) {
  EXPECT_EQ(escapePath("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
  EXPECT_EQ(escapePath("/x@y:z;a=b&c+d,e$"), "/x@y:z;a=b&c+d,e$");
}

}  // namespace corvane
