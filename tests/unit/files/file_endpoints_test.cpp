/*
 * Checks two request helpers of the file endpoints. pathExtension lowercases the suffix from the
 * last dot of the last path element. requestedFilePath takes a path query value that decodes, with
 * + read as a space, to an absolute path holding no NUL, and leaves ".." segments as they are.
 */
#include "files/file_endpoints.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(FileEndpoints, PathExtension) {
  const struct {
    std::string path, ext;
  } cases[] = {
      {"/a/b.PNG", ".png"},      {"/a/b.tar.GZ", ".gz"}, {"/release.d/README", ""}, {"/a/.hidden", ".hidden"},
      {"/a/b.", "."},            {"/", ""},             {"/a.b/", ""},              {"/x/y.JsonL", ".jsonl"},
  };
  // A trailing slash leaves an empty last element, so "/a.b/" has no extension, while "/a/.hidden"
  // counts its leading dot.
  for (const auto& c : cases) EXPECT_EQ(pathExtension(c.path), c.ext) << c.path;
}

TEST(FileEndpoints, RequestedPath) {
  const struct {
    std::string query;
    std::optional<std::string> path;
  } cases[] = {
      {"path=%2Ftmp%2Fa+b", "/tmp/a b"}, {"path=/x&path=/y", "/x"}, {"path=", std::nullopt},
      {"path=x", std::nullopt},          {"path=/a%00b", std::nullopt}, {"", std::nullopt},
      {"path=%zz&path=/ok", "/ok"},      {"path=/a/../b", "/a/../b"},
  };
  for (const auto& c : cases) {
    httpRequest req;
    req.rawQuery = c.query;
    EXPECT_EQ(requestedFilePath(req), c.path) << c.query;
  }
}

}  // namespace

}  // namespace corvane
