/*
 * Checks the upload writer, which starts a command for the session user to create and fill a file.
 * uploadRefusalFor turns that command's error text and exit text into an HTTP status and message.
 * The fixture drives uploadWriter::start, write, finish and discard inside one coroutine, as root.
 * A started writer takes the first numbered name nothing occupies and leaves the file at mode 0644
 * whatever the umask. discard removes the partial file, and a refusal for size or for a missing
 * directory leaves the directory empty.
 */
#include "files/upload_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../install/temp_dir.h"
#include "run_coroutine.h"

namespace corvane {

namespace {

// ASSERT_TRUE for a coroutine's body.
#define CO_ASSERT(cond)                      \
  if (!(cond)) {                             \
    ADD_FAILURE() << "failed: " #cond;       \
    co_return;                               \
  }

// The reason after the last ": " on the last non-blank line is lowercased. Permission, read-only
// and missing-file reasons give 403, and space and quota reasons give 413. With no reason, the
// exit text gives 500.
TEST(UploadRefusal, FromTheChildsWords) {
  const struct {
    std::string errors, exitText;
    int status;
    std::string message;
  } cases[] = {
      {"corvane-upload: 16: cannot create /srv/x: Permission denied\n", "exit status 1", 403,
       "upload failed: permission denied"},
      {"corvane-upload: 16: cannot create /a: b/c: Read-only file system\n", "exit status 1", 403,
       "upload failed: read-only file system"},
      {"cat: write error: No space left on device\n", "exit status 1", 413, "upload failed: no space left on device"},
      {"cat: write error: Disk quota exceeded\n", "exit status 1", 413, "upload failed: disk quota exceeded"},
      {"corvane-upload: No space left on device\n", "exit status 1", 413, "upload failed: no space left on device"},
      {"first line\nstat: cannot read file system information for '/gone': No such file or directory\n\n",
       "exit status 1", 403, "upload failed: no such file or directory"},
      {"", "signal: killed", 500, "upload failed: signal: killed"},
      {" \n", "exit status 2", 500, "upload failed: exit status 2"},
  };
  for (const auto& c : cases) {
    auto r = uploadRefusalFor(c.errors, c.exitText);
    EXPECT_EQ(r.status, c.status) << c.errors;
    EXPECT_EQ(r.message, c.message) << c.errors;
  }
}

// The writer with root's own identity: the script's part (names, suffixes, removal). Other
// users and permissions are the end-to-end tests' part. Each case runs as one coroutine: a
// writer's pipes belong to the io_context it was started on.
class UploadWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test is skipped unless the effective user id is 0, and only Username and Home of the
    // session are filled.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a user command";
    root.Username = "root";
    root.Home = "/root";
  }

  using started = std::variant<uploadWriter, uploadRefusal>;
  // With no in, the directory is dir / "", the temporary directory with a trailing slash. length,
  // when given, lets start refuse before creating anything.
  asio::awaitable<started> start(const std::string& name, std::optional<std::uint64_t> length = std::nullopt,
                                 std::optional<std::string> in = std::nullopt) {
    co_return co_await uploadWriter::start(root, in.value_or(dir / ""), splitUploadName(name), length);
  }

  sessionData root;
  tempDir dir;
};

TEST_F(UploadWriter, WritesUnderAFreeNameWithMode0644) {
  writeText(dir / "notes.pdf", "old");
  writeText(dir / "notes-1.pdf", "old");
  ::umask(077);  // the child sets its own
  runCoroutine([&]() -> asio::awaitable<void> {
    auto w = co_await start("notes.pdf", 6);
    ::umask(022);
    CO_ASSERT(std::holds_alternative<uploadWriter>(w));
    auto& writer = std::get<uploadWriter>(w);
    // notes.pdf and notes-1.pdf exist, so the writer takes the next number.
    EXPECT_EQ(writer.path(), dir / "notes-2.pdf");
    EXPECT_TRUE((co_await writer.write("hel")).ok());
    EXPECT_TRUE((co_await writer.write("lo\n")).ok());
    auto outcome = co_await writer.finish();
    CO_ASSERT(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), dir / "notes-2.pdf");
  }());
  EXPECT_EQ(readText(dir / "notes-2.pdf"), "hello\n");
  EXPECT_EQ(readText(dir / "notes.pdf"), "old");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "notes-2.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A dangling symlink and a FIFO hold the first two names. Both count as taken, so nothing is
// written through the link and no open blocks on the FIFO.
TEST_F(UploadWriter, NeverFollowsOrOpensWhatHoldsTheName) {
  ASSERT_EQ(::symlink("/etc/passwd-never", (dir / "link").c_str()), 0);  // dangling
  ASSERT_EQ(::mkfifo((dir / "link-1").c_str(), 0600), 0);               // would block an open
  runCoroutine([&]() -> asio::awaitable<void> {
    auto w = co_await start("link");
    CO_ASSERT(std::holds_alternative<uploadWriter>(w));
    EXPECT_EQ(std::get<uploadWriter>(w).path(), dir / "link-2");
    auto outcome = co_await std::get<uploadWriter>(w).finish();
    EXPECT_TRUE(std::holds_alternative<std::string>(outcome));
  }());
  EXPECT_EQ(readText(dir / "link-2"), "");
  EXPECT_FALSE(std::filesystem::exists("/etc/passwd-never"));
}

TEST_F(UploadWriter, DiscardRemovesThePartialFile) {
  runCoroutine([&]() -> asio::awaitable<void> {
    auto w = co_await start("part.bin");
    CO_ASSERT(std::holds_alternative<uploadWriter>(w));
    auto& writer = std::get<uploadWriter>(w);
    EXPECT_TRUE((co_await writer.write(std::string(300000, 'x'))).ok());
    // The file already holds 300000 bytes when it is discarded.
    co_await writer.discard();
  }());
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST_F(UploadWriter, RefusesBeforeCreating) {
  runCoroutine([&]() -> asio::awaitable<void> {
    // 2^60 bytes is refused as lack of space, and a missing directory is refused with 403 and the
    // shell's wording; neither creates a file.
    auto tooLarge = co_await start("big.iso", std::uint64_t{1} << 60);
    CO_ASSERT(std::holds_alternative<uploadRefusal>(tooLarge));
    EXPECT_EQ(std::get<uploadRefusal>(tooLarge).status, 413);
    EXPECT_EQ(std::get<uploadRefusal>(tooLarge).message, "upload failed: no space left on device");

    auto missing = co_await start("x", std::nullopt, dir / "gone");
    CO_ASSERT(std::holds_alternative<uploadRefusal>(missing));
    EXPECT_EQ(std::get<uploadRefusal>(missing).status, 403);
    EXPECT_EQ(std::get<uploadRefusal>(missing).message, "upload failed: directory nonexistent");  // the shell's words
  }());
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

}  // namespace

}  // namespace corvane
