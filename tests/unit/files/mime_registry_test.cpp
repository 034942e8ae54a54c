/*
 * Tests the registry that maps a media type to a file extension. bareMediaType lowercases
 * type/subtype and drops well-formed parameters, refusing malformed ones. firstExtension
 * normalises its argument the same way and answers from a built-in table, to which addGlobs2 and
 * addMimeTypes add entries parsed from their text formats.
 */
#include "files/mime_registry.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {

TEST(MimeRegistry, BareMediaType) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"image/png", "image/png"},
      {"Image/PNG", "image/png"},
      {" image/png ; charset=x", "image/png"},
      {"image/png; a=\"quoted; value\"; b=c", "image/png"},
      {"image/png;", "image/png"},
      {"image/", std::nullopt},
      {"image", std::nullopt},
      {"/png", std::nullopt},
      {"image/png; charset", std::nullopt},
      {"image/png; =x", std::nullopt},
      {"image/png; a=\"open", std::nullopt},
      {"image/p ng", std::nullopt},
      {"", std::nullopt},
  };
  // A quoted parameter value may hold ';'. A parameter without '=', without a name, or with an
  // unclosed quote makes the whole type fail, as does a blank inside the subtype.
  for (const auto& c : cases) EXPECT_EQ(bareMediaType(c.in), c.out) << c.in;
}

TEST(MimeRegistry, BuiltInTableAlone) {
  mimeRegistry r;
  EXPECT_EQ(r.firstExtension("image/png"), ".png");
  EXPECT_EQ(r.firstExtension("image/jpeg"), ".jpeg");
  EXPECT_EQ(r.firstExtension("IMAGE/JPEG; q=1"), ".jpeg");
  EXPECT_EQ(r.firstExtension("image/svg+xml"), ".svg");
  EXPECT_EQ(r.firstExtension("image/bmp"), std::nullopt);
  EXPECT_EQ(r.firstExtension("image/"), std::nullopt);
}

TEST(MimeRegistry, Globs2) {
  mimeRegistry r;
  r.addGlobs2(
      "# comment:image/x:*.cmt\n"
      "50:image/jpeg:*.jpe\n"
      "50:image/jpeg:*.JFIF:cs\n"
      "50:image/bmp:*.bmp\n"
      "40:text/x:*.bmp\n"          // known already: the first line wins
      "50:image/gif:*.jpe\n"       // so is this one
      "50:image/tiff:*.ti?\n"      // a glob, not an extension
      "50:image/tiff:README.tif\n"
      "50:image/x-a:*.\n"
      "50:image/tiff:*.tif\r\n"
      "broken line\n"
      "50:image/x-y\n");
  // The case-sensitive flag does not keep the case: the answer is the lowercased .jfif.
  EXPECT_EQ(r.firstExtension("image/jpeg"), ".jfif");
  EXPECT_EQ(r.firstExtension("image/bmp"), ".bmp");
  // "*.bmp" was claimed first by image/bmp, so text/x gets nothing. image/gif keeps its built-in
  // .gif because "*.jpe" was already taken by image/jpeg.
  EXPECT_EQ(r.firstExtension("text/x"), std::nullopt);
  EXPECT_EQ(r.firstExtension("image/gif"), ".gif");
  // "*." yields an empty extension and the image/x-y line has no glob, so neither records
  // anything.
  EXPECT_EQ(r.firstExtension("image/x-a"), std::nullopt);
  EXPECT_EQ(r.firstExtension("image/x-y"), std::nullopt);
  // Only a plain "*.ext" glob counts, so "*.ti?" and "README.tif" are skipped. The trailing \r of
  // the last tif line is dropped before parsing.
  EXPECT_EQ(r.firstExtension("image/tiff"), ".tif");
}

TEST(MimeRegistry, MimeTypes) {
  mimeRegistry r;
  r.addMimeTypes(
      "# image/x-commented cmt\n"
      "image/jpeg\t\tjpeg jpg jpe\n"
      "image/bmp bmp # dib\n"
      "image/x-lonely\n"
      "  image/tiff   TIFF tif  \n");
  // Lines and tails after '#' are ignored, extensions are separated by any run of blanks and
  // lowercased, and a type with no extensions records nothing.
  EXPECT_EQ(r.firstExtension("image/jpeg"), ".jpe");
  EXPECT_EQ(r.firstExtension("image/bmp"), ".bmp");
  EXPECT_EQ(r.firstExtension("image/x-commented"), std::nullopt);
  EXPECT_EQ(r.firstExtension("image/x-lonely"), std::nullopt);
  EXPECT_EQ(r.firstExtension("image/tiff"), ".tif");
}

}  // namespace

}  // namespace corvane
