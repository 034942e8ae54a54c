/*
 * Checks how an uploaded file name is made usable and numbered. cleanUploadName refuses invalid,
 * overlong or surrogate UTF-8, turns slashes into underscores and drops C0, DEL and C1 controls.
 * It replaces an empty, "." or ".." result with upload and cuts at 255 bytes on a character
 * boundary. splitUploadName and uploadNameAt then insert -N before the extension, and uploadPath
 * joins a directory and a name.
 */
#include "files/upload_name.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {

namespace {

TEST(UploadName, Cleaning) {
  // 304 bytes, so the cut at 255 also loses ".txt".
  const std::string longName = std::string(300, 'a') + ".txt";
  // 127 two-byte characters and a three-byte one that would cross the 255th byte.
  const std::string cut = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
    return s + "\xE2\x82\xAC" + "tail";
  }();
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"notes.pdf", "notes.pdf"},
      {"a b 'c'.txt", "a b 'c'.txt"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"/", "_"},
      {"", "upload"},
      {".", "upload"},
      {"..", "upload"},
      {"...", "..."},
      {std::string("a\0b", 3), "ab"},
      {"line\nbreak\r\ttab\x1b[31m\x7f", "linebreaktab[31m"},
      {"c1\xC2\x85here", "c1here"},              // U+0085, a C1 control
      {"\n\t", "upload"},                        // nothing left
      {"\xE4\xB8\xAD\xE6\x96\x87.md", "\xE4\xB8\xAD\xE6\x96\x87.md"},
      {longName, std::string(255, 'a')},
      {cut, cut.substr(0, 254)},                 // stops before the character that does not fit
      {"bad\xFF", std::nullopt},
      {"\xC0\xAF", std::nullopt},                // an overlong "/"
      {"\xED\xA0\x80", std::nullopt},            // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(cleanUploadName(c.in), c.out) << c.in;
}

TEST(UploadName, NumberedNames) {
  const struct {
    // A leading dot stays in the name, ".tar.gz" stays together while "a.b.c" splits at its last
    // dot, and a name ending in a dot keeps that dot after the number.
    std::string name, second, third;
  } cases[] = {
      {"notes.pdf", "notes-1.pdf", "notes-2.pdf"},
      {"Makefile", "Makefile-1", "Makefile-2"},
      {".bashrc", ".bashrc-1", ".bashrc-2"},
      {"data.tar.gz", "data-1.tar.gz", "data-2.tar.gz"},
      {"a.b.c", "a.b-1.c", "a.b-2.c"},
      // A "extension" this long is part of the name.
      {"v1.2 release notes and a very long tail after the dot", "v1.2 release notes and a very long tail after the dot-1",
       "v1.2 release notes and a very long tail after the dot-2"},
      {"x.", "x-1.", "x-2."},
  };
  for (const auto& c : cases) {
    auto parts = splitUploadName(c.name);
    EXPECT_EQ(uploadNameAt(parts, 0), c.name);
    EXPECT_EQ(uploadNameAt(parts, 1), c.second);
    EXPECT_EQ(uploadNameAt(parts, 2), c.third);
  }
}

TEST(UploadName, NumberedNamesFitAndStayUtf8) {
  std::string name;
  for (int i = 0; i < 83; ++i) name += "\xE2\x82\xAC";  // 249 bytes
  name += ".jpeg";                                        // 254 bytes
  auto parts = splitUploadName(*cleanUploadName(name));
  // Adding "-999" to 254 bytes would give 258, so the stem must lose at least one whole three-byte
  // character: 246 + 4 + 5 = 255.
  std::string last = uploadNameAt(parts, uploadSuffixMax);
  EXPECT_LE(last.size(), uploadNameMax);
  EXPECT_TRUE(last.ends_with("-999.jpeg")) << last;
  EXPECT_EQ(cleanUploadName(last), last);  // still whole characters
}

TEST(UploadName, Paths) {
  EXPECT_EQ(uploadPath("/home/a", "x"), "/home/a/x");
  EXPECT_EQ(uploadPath("/home/a/", "x"), "/home/a/x");
  EXPECT_EQ(uploadPath("/", "x"), "/x");
  // A trailing slash on the directory is not doubled, and "//" collapses to "/".
  EXPECT_EQ(uploadPath("//", "x"), "/x");
}

}  // namespace

}  // namespace corvane
