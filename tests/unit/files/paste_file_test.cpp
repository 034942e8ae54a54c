/*
 * Checks where paste files go and how they are made. pasteDirectory cleans the temporary-directory
 * text without touching the file system, using /tmp when it is empty. pasteFile::create opens a
 * file in that directory; write fills it and keepAs gives it its final name, with mode 0600.
 */
#include "files/paste_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../install/temp_dir.h"

namespace corvane {

namespace {

TEST(PasteDirectory, TmpdirCleanedAsTextDotDotIncluded) {
  struct testCase {
    const char* tmpdir;
    const char* dir;
  };
  const testCase cases[] = {
      {"", "/tmp"},
      {"/var/tmp/", "/var/tmp"},
      {"/x//none/../", "/x"},  // "none" need not exist
      {"/tmp/./a/b/../..", "/tmp"},
      {"/..", "/"},
  };
  for (const testCase& c : cases) {
    EXPECT_EQ(pasteDirectory(c.tmpdir), c.dir) << c.tmpdir;
    // Joining a name onto the cleaned directory must give the same path as joining it onto the
    // expected one, and a root directory yields "/n.png" without a doubled slash.
    EXPECT_EQ(pastePath(pasteDirectory(c.tmpdir), "corvane_paste_1.png"), pastePath(c.dir, "corvane_paste_1.png")) << c.tmpdir;
  }
  EXPECT_EQ(pastePath("/", "n.png"), "/n.png");
}

TEST(PasteFile, OwnerOnlyWhateverTheUmaskAndMadeWhereThePathSays) {
  tempDir dir;
  // With a zero umask nothing masks group or other bits, so the 0600 checked below must come from
  // create itself.
  mode_t mask = ::umask(0);
  // Through an element that does not exist: the kernel would refuse "missing/..", the text is cleaned.
  auto made = pasteFile::create(pasteDirectory(dir / "missing/.."), "abc");
  ::umask(mask);
  ASSERT_TRUE(made.ok()) << made.err().text;
  ASSERT_TRUE(made->write("bytes").ok());
  ASSERT_TRUE(made->keepAs("corvane_paste_abc.png").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "corvane_paste_abc.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 5);
}

}  // namespace

}  // namespace corvane
