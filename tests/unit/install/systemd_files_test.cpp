/*
 * Checks the systemd install files. ensureEnvSecret leaves an environment file as it is when a
 * line sets JWT_SECRET to a non-blank value. Otherwise it appends a fresh line of 64 lowercase hex
 * digits, keeping the file's mode. envFileText and serviceUnitText give the templates, checked
 * here by their last line and their line counts.
 */
#include "install/systemd_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "temp_dir.h"

namespace corvane {

namespace {

// The appended line is the key, 64 lowercase hex digits and a line end: 11 + 64 + 1 = 76 bytes.
const std::regex secretLine("JWT_SECRET=[0-9a-f]{64}\n");

TEST(EnsureEnvSecret, KeepsASetSecretAndAppendsOtherwise) {
  struct row {
    const char* what;
    std::string before;
    bool appends;
    std::string kept;  // what precedes the appended line
  };
  // A line counts only if it starts with exactly "JWT_SECRET=", after optional spaces and tabs,
  // and has a value that is not all blanks. Comments, export lines and a space before '=' do not
  // count, while "" does count as a value.
  const row rows[] = {
      {"a set secret", "A=1\nJWT_SECRET=abc\nB=2\n", false, ""},
      {"leading blanks and a carriage return", "  \tJWT_SECRET=abc\r\n", false, ""},
      {"two double quotes count as a value", "JWT_SECRET=\"\"\n", false, ""},
      {"a set secret on the last line without a line end", "X=1\nJWT_SECRET=abc", false, ""},
      {"the empty assignment", "A=1\nJWT_SECRET=\nB=2\n", true, "A=1\nJWT_SECRET=\nB=2\n"},
      {"only blanks after the key", "JWT_SECRET=  \t\r\n", true, "JWT_SECRET=  \t\r\n"},
      {"a comment", "# JWT_SECRET=abc\n", true, "# JWT_SECRET=abc\n"},
      {"an export line", "export JWT_SECRET=abc\n", true, "export JWT_SECRET=abc\n"},
      {"a space before the equals sign", "JWT_SECRET =abc\n", true, "JWT_SECRET =abc\n"},
      {"no line end at the end gets one", "A=1", true, "A=1\n"},
      {"an empty file", "", true, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tempDir dir;
    std::string path = dir / "corvane";
    writeText(path, r.before);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ensureEnvSecret(path).ok());
    std::string after = readText(path);
    if (!r.appends) {
      EXPECT_EQ(after, r.before);
    } else {
      // The kept text plus the 76-byte line; a file without a final line end gains one first, as
      // "A=1" becomes "A=1\n".
      ASSERT_EQ(after.size(), r.kept.size() + 76);
      EXPECT_EQ(after.substr(0, r.kept.size()), r.kept);
      EXPECT_TRUE(std::regex_match(after.substr(r.kept.size()), secretLine)) << after;
      // Appended a second time: now set, so nothing changes.
      ASSERT_TRUE(ensureEnvSecret(path).ok());
      EXPECT_EQ(readText(path), after);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is the administrator's";
  }
}

TEST(EnsureEnvSecret, FreshSecretsAndErrors) {
  tempDir dir;
  writeText(dir / "a", "");
  writeText(dir / "b", "");
  ASSERT_TRUE(ensureEnvSecret(dir / "a").ok());
  ASSERT_TRUE(ensureEnvSecret(dir / "b").ok());
  // Two empty files get different secrets, so each append draws new random digits.
  EXPECT_NE(readText(dir / "a"), readText(dir / "b"));

  auto missing = ensureEnvSecret(dir / "none");
  ASSERT_FALSE(missing.ok());
  // A missing file fails at reading and is not created.
  EXPECT_EQ(missing.err().text, "read " + (dir / "none") + " failed: open " + (dir / "none") + ": no such file or directory");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "b"})) << "nothing created";
}

TEST(ServiceFiles, EnvironmentTemplateTakesTheSecretOnItsLastLine) {
  std::string secret(64, 'f');
  std::string text = envFileText(secret);
  EXPECT_TRUE(text.ends_with("\nSUDO_PATH=/usr/bin/sudo\nJWT_SECRET=" + secret + "\n"));
  // The environment template has 12 lines, with the secret on the last one after SUDO_PATH; the
  // unit text has 16.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_EQ(std::count(serviceUnitText().begin(), serviceUnitText().end(), '\n'), 16);
}

}  // namespace

}  // namespace corvane
