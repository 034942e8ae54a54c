/*
 * Checks the installer's file writers. replaceFile writes a temporary file beside the path and
 * renames it over the path; it keeps an existing file's mode but replaces a symlink instead of
 * writing through it. replaceFileWithMode sets the mode exactly. createFile makes a file only
 * where no entry exists. copyFile copies with an exact mode and refuses an existing destination,
 * and sameFile compares device and inode after following links.
 */
#include "install/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/install_command.h"
#include "temp_dir.h"

namespace corvane {

namespace {

// lstat so the entry itself is examined, not a link's target; the file-type bits are masked off.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReplaceFile, NewFileOldFileAndALinkInTheWay) {
  tempDir dir;
  mode_t mask = ::umask(022);
  // Under umask 022 the 0755 asked for survives whole.
  ASSERT_TRUE(replaceFile(dir / "new", "one\n", 0755).ok());
  EXPECT_EQ(readText(dir / "new"), "one\n");
  EXPECT_EQ(modeOf(dir / "new"), 0755u);

  // An existing file keeps its mode, and is a new file afterwards (a reader of the old one keeps it).
  writeText(dir / "old", "old text that is longer\n");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0700), 0);
  ASSERT_TRUE(replaceFile(dir / "old", "two\n", 0644).ok());
  EXPECT_EQ(readText(dir / "old"), "two\n");
  EXPECT_EQ(modeOf(dir / "old"), 0700u);

  // A link (a masked unit points to /dev/null, mode 0666) is replaced; its target's mode is not taken.
  writeText(dir / "target", "target\n");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0666), 0);
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  // The old entry is a link, so the mode asked for, 0644, is used instead of the target's 0666,
  // and the target keeps its text.
  ASSERT_TRUE(replaceFile(dir / "link", "three\n", 0644).ok());
  EXPECT_EQ(modeOf(dir / "link"), 0644u);
  EXPECT_EQ(readText(dir / "target"), "target\n");
  ::umask(mask);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"link", "new", "old", "target"})) << "no temporary file left";
}

TEST(ReplaceFile, AFailureLeavesWhatWasThereAndNoTemporaryFile) {
  tempDir dir;
  ASSERT_EQ(::mkdir((dir / "unit").c_str(), 0755), 0);
  writeText(dir / "unit/inside", "x");
  // Renaming a file onto a directory fails. The message names the temporary ".unit." file and the
  // target, and the temporary file is removed, leaving only the directory.
  auto r = replaceFile(dir / "unit", "text\n", 0644);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.err().text.starts_with("rename " + (dir / ".unit.")) && r.err().text.ends_with(" " + (dir / "unit") + ": is a directory"))
      << r.err().text;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"unit"}));
}

TEST(ReplaceFileWithMode, ExactWhateverTheUmaskOrTheReplacedFile) {
  tempDir dir;
  mode_t mask = ::umask(077);  // root's umask on some systems
  ASSERT_TRUE(replaceFileWithMode(dir / "new", "one\n", 0755).ok());
  EXPECT_EQ(modeOf(dir / "new"), 0755u);
  writeText(dir / "old", "old\n");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0700), 0);
  ASSERT_TRUE(replaceFileWithMode(dir / "old", "two\n", 0755).ok());
  EXPECT_EQ(readText(dir / "old"), "two\n");
  EXPECT_EQ(modeOf(dir / "old"), 0755u);
  // The other writers still follow the umask.
  ASSERT_TRUE(replaceFile(dir / "plain", "three\n", 0755).ok());
  // 0755 under umask 077 gives 0700, since replaceFile masks a new file's mode.
  EXPECT_EQ(modeOf(dir / "plain"), 0700u);
  ::umask(mask);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"new", "old", "plain"})) << "no temporary file left";
}

TEST(CreateFile, OnlyWhereNothingIs) {
  tempDir dir;
  mode_t mask = ::umask(077);
  // 0640 under umask 077 gives 0600.
  ASSERT_TRUE(createFile(dir / "env", "A=1\n", 0640).ok());
  EXPECT_EQ(modeOf(dir / "env"), 0600u) << "the umask applies";
  ::umask(mask);
  // A second create finds the file and fails with "file exists", keeping the first content.
  auto again = createFile(dir / "env", "B=2\n", 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.err().text.ends_with(" " + (dir / "env") + ": file exists")) << again.err().text;
  EXPECT_EQ(readText(dir / "env"), "A=1\n");
  // A dangling link is something too: the file is not made at its target.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_FALSE(createFile(dir / "dangling", "C=3\n", 0600).ok());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "env"}));
}

TEST(CopyFile, ExactModeAndNeverThroughAPlantedLink) {
  tempDir dir;
  writeText(dir / "src", std::string(200000, 'x') + "end");
  mode_t mask = ::umask(027);
  // Under umask 027 a masked 0755 would be 0750, so 0755 shows the mode is set exactly.
  ASSERT_TRUE(copyFile(dir / "src", dir / "dst", 0755).ok());
  ::umask(mask);
  EXPECT_EQ(readText(dir / "dst"), readText(dir / "src"));
  EXPECT_EQ(modeOf(dir / "dst"), 0755u) << "exact, whatever the umask";

  writeText(dir / "victim", "keep me\n");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "planted").c_str()), 0);
  // The destination must be created new, so a planted link gives "file exists". The victim keeps
  // its text and gains no execute bits.
  auto r = copyFile(dir / "src", dir / "planted", 0755);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text, "open " + (dir / "planted") + ": file exists");
  EXPECT_EQ(readText(dir / "victim"), "keep me\n");
  EXPECT_EQ(modeOf(dir / "victim") & 0111, 0u);

  // A missing source fails at its own open, before any destination is made.
  auto missing = copyFile(dir / "none", dir / "dst2", 0755);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().text, "open " + (dir / "none") + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "dst2"));
}

TEST(SameFile, ByDeviceAndInodeWithLinksFollowed) {
  tempDir dir;
  writeText(dir / "a", "x");
  writeText(dir / "b", "x");
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "to-a").c_str()), 0);
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "hard-a").c_str()), 0);
  EXPECT_TRUE(sameFile(dir / "a", dir / "a"));
  EXPECT_TRUE(sameFile(dir / "to-a", dir / "a"));
  EXPECT_TRUE(sameFile(dir / "hard-a", dir / "to-a"));
  EXPECT_FALSE(sameFile(dir / "a", dir / "b")) << "same content, another file";
  // A path that does not exist is never the same file, not even as itself.
  EXPECT_FALSE(sameFile(dir / "none", dir / "none"));
  EXPECT_FALSE(sameFile(dir / "a", dir / "none"));
}

}  // namespace

}  // namespace corvane
