/*
 * Tests account lookups. loginShell takes the seventh field of the first line with at least seven
 * fields that names the user, and gives /bin/bash when there is none. accountFileShell is the
 * strict form, which reports a file that cannot be opened. parseShells and loginShells read a
 * shells list. lookupSystemUser and findLoginAccount query the system account database: the first
 * treats a missing account as an error, the second as an empty optional. PasswdFile gives each
 * test its own passwd-format file for its lifetime.
 */
#include "auth/system_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace corvane {

namespace {

// mkstemp replaces the XXXXXX in tmpl with a unique suffix and creates the file. The descriptor is
// closed and the text is then written by name through ofstream. The destructor unlinks the file.
class PasswdFile {
 public:
  explicit PasswdFile(const std::string& text) {
    char tmpl[] = "/tmp/corvane-passwd-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    if (fd >= 0) ::close(fd);
    std::ofstream(path_) << text;
  }
  ~PasswdFile() { ::unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Lines with fewer than seven fields are skipped, and the first full alice line wins over the
// later one. An empty seventh field gives /bin/bash, and fields after the seventh are ignored. A
// last line without a newline is still read. Names must match whole, so "ro" does not find root.
TEST(LoginShellTest, SeventhFieldOfFirstFullLineForTheName) {
  PasswdFile file(
      "root:x:0:0:root:/root:/bin/sh\n"
      "alice:x:1000:1000::/home/alice\n"  // six fields: skipped
      "alice:x:1000:1000::/home/alice:/usr/bin/zsh\n"
      "alice:x:1000:1000::/home/alice:/bin/dash\n"
      "bob:x:1001:1001::/home/bob:\n"
      "carol:x:1002:1002::/home/carol:/bin/fish:extra\n"
      "dave:x:1003:1003::/home/dave:/bin/ksh");  // no final newline
  struct testCase {
    std::string_view name, shell;
  };
  const testCase cases[] = {
      {"root", "/bin/sh"},
      {"alice", "/usr/bin/zsh"},
      {"bob", "/bin/bash"},      // empty shell field
      {"carol", "/bin/fish"},    // only the 7th field
      {"dave", "/bin/ksh"},
      {"ro", "/bin/bash"},       // a prefix of a name is another name
      {"nobody", "/bin/bash"},   // known elsewhere, absent here
  };
  for (const testCase& c : cases) EXPECT_EQ(loginShell(c.name, file.path()), c.shell) << c.name;
}

TEST(LoginShellTest, UnreadableFileGivesBash) {
  EXPECT_EQ(loginShell("root", "/nonexistent/passwd"), "/bin/bash");
}

// The error text has the form "open <path>: <reason>". A file that can be read but has an empty
// shell field still gives /bin/bash, not an error.
TEST(LoginShellTest, TheStrictFormReportsAnUnreadableFile) {
  auto shell = accountFileShell("root", "/nonexistent/passwd");
  ASSERT_FALSE(shell.ok());
  EXPECT_EQ(shell.err().text, "open /nonexistent/passwd: no such file or directory");
  PasswdFile file("bob:x:1001:1001::/home/bob:\n");
  EXPECT_EQ(accountFileShell("bob", file.path()).value(), "/bin/bash");
}

// Whole-line and trailing # comments are dropped. Blank lines are skipped, and surrounding spaces
// and a CR are trimmed.
TEST(LoginShellsTest, EntriesAsTheCLibraryReadsThem) {
  const auto shells = parseShells(
      "# /etc/shells: valid login shells\n"
      "/bin/sh\n"
      "\n"
      "  /bin/bash  \n"
      "/usr/bin/zsh # the Z shell\n"
      "/bin/dash\r\n"
      "  # /bin/commented\n"
      "/bin/fish#x\n"
      "relative/shell\n"
      "/bin/last");
  // A relative entry is taken from its first "/", as getusershell does.
  const std::vector<std::string> want{"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/bin/dash", "/bin/fish", "/shell", "/bin/last"};
  EXPECT_EQ(shells, want);
  // A file that cannot be read is an error here. With no argument, the system list is read, and it
  // is expected to contain /bin/sh.
  EXPECT_FALSE(loginShells("/nonexistent/shells").ok());
  auto system = loginShells();
  ASSERT_TRUE(system.ok()) << system.err().text;
  EXPECT_NE(std::find(system->begin(), system->end(), "/bin/sh"), system->end());
}

// The shell must equal loginShell("root"), so the lookup and the passwd reader agree. root has no
// Expires value and has group 0 among its groups.
TEST(LookupSystemUserTest, RootFromTheAccountDatabase) {
  auto root = lookupSystemUser("root");
  ASSERT_TRUE(root.ok()) << root.err().text;
  EXPECT_EQ(root->Username, "root");
  EXPECT_EQ(root->UID, 0u);
  EXPECT_EQ(root->GID, 0u);
  EXPECT_EQ(root->Home, "/root");
  EXPECT_EQ(root->Shell, loginShell("root"));
  EXPECT_FALSE(root->Expires.has_value());
  EXPECT_NE(std::find(root->Groups.begin(), root->Groups.end(), 0u), root->Groups.end());
}

// A leading space or an embedded NUL makes the name refused before it reaches the C library's
// lookup.
TEST(LookupSystemUserTest, RefusedNames) {
  auto empty = lookupSystemUser("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.err().text, "empty username");
  EXPECT_FALSE(lookupSystemUser("no-such-user-cvt").ok());
  EXPECT_FALSE(lookupSystemUser(" root").ok());
  // The C library would stop at the NUL and find root.
  EXPECT_FALSE(lookupSystemUser(std::string_view("root\0x", 6)).ok());
}

TEST(FindLoginAccountTest, NoSuchAccountIsNotAnError) {
  // Only the name service's own failure is an error; these names simply have no account.
  for (std::string_view name : {std::string_view("no-such-user-cvt"), std::string_view(" root"), std::string_view("root\0x", 6)}) {
    auto found = findLoginAccount(name);
    ASSERT_TRUE(found.ok()) << found.err().text;
    EXPECT_FALSE(found->has_value()) << name;
  }
  auto root = findLoginAccount("root");
  ASSERT_TRUE(root.ok() && root->has_value());
  EXPECT_EQ((*root)->UID, 0u);
  EXPECT_EQ((*root)->Shell, loginShell("root"));
}

}  // namespace

}  // namespace corvane
