/*
 * Tests vendorHandler, which serves embedded files by exact package path, with a content type
 * taken from the extension, a one-year immutable Cache-Control and byte-range support. Also tests
 * withOwnEmulator, which rewrites a page's CDN prefix to the local 'vendor/' path.
 */
#include "server/vendor_files.h"

#include <gtest/gtest.h>

#include "server/embedded_files.h"

namespace corvane {

namespace {

TEST(VendorFiles, ServedWithLongCachingUnderTheirPackagePath) {
  httpRequest req;
  req.method = "GET";
  httpReply reply;
  vendorHandler(req, reply, "npm/@xterm/xterm@5.5.0/lib/xterm.js");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.get("Content-Type").value_or(""), "text/javascript; charset=utf-8");
  EXPECT_EQ(reply.get("Cache-Control").value_or(""), "public, max-age=31536000, immutable");
  EXPECT_NE(reply.body.find("Terminal"), std::string::npos);

  httpReply css;
  vendorHandler(req, css, "npm/@xterm/xterm@5.5.0/css/xterm.css");
  EXPECT_EQ(css.get("Content-Type").value_or(""), "text/css; charset=utf-8");

  // The same request now asks for bytes 0 to 3 inclusive, so the reply is partial content of four
  // bytes.
  req.headers.push_back({"Range", "bytes=0-3"});
  httpReply part;
  vendorHandler(req, part, "npm/@xterm/addon-fit@0.10.0/lib/addon-fit.js");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body.size(), 4u);
}

TEST(VendorFiles, AnythingElseIsNotFoundAndNotCached) {
  // Other versions, bare directories, a trailing slash, changed case and '..' paths all miss,
  // since lookup is by exact name. The 404 carries no Cache-Control, so the miss is not cached.
  for (const char* path : {"", "npm/", "npm/@xterm/xterm@5.4.0/lib/xterm.js", "terminal.html", "../public/login.html",
                           "npm/@xterm/xterm@5.5.0/lib/xterm.js/", "NPM/@xterm/xterm@5.5.0/lib/xterm.js"}) {
    httpRequest req;
    req.method = "GET";
    httpReply reply;
    vendorHandler(req, reply, path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_FALSE(reply.get("Cache-Control")) << path;
  }
}

TEST(VendorFiles, EveryEmbeddedFileLiesUnderNpm) {
  ASSERT_FALSE(embeddedVendorFiles().empty());
  for (const auto& f : embeddedVendorFiles()) EXPECT_TRUE(f.name.starts_with("npm/@xterm/")) << f.name;
}

TEST(VendorFiles, PagePointedAtTheOwnCopies) {
  const std::string cdn = "https://cdn.example/npm/";
  EXPECT_EQ(withOwnEmulator("<x src=\"https://cdn.example/npm/a@1/a.js\"> var CDN = 'https://cdn.example/npm/';", cdn),
            "<x src=\"vendor/npm/a@1/a.js\"> var CDN = 'vendor/npm/';");
  // Only the full prefix is replaced: 'npmx' lacks the 'npm/' prefix and the bare host stops short
  // of it.
  EXPECT_EQ(withOwnEmulator("https://cdn.example/npmx https://cdn.example/", cdn), "https://cdn.example/npmx https://cdn.example/");
  EXPECT_EQ(withOwnEmulator("", cdn), "");
}

}  // namespace

}  // namespace corvane
