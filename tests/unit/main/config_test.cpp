/*
 * Checks how server settings are read from environment variables: plain lookups, the listen
 * address, the token signing key, the root-login and asset switches, and the PATH search for tmux
 * and sudo. Each case changes variables through a scopedEnv, which restores them when its scope
 * ends. Standard error is captured around each call to check whether a rejected value is reported.
 */
#include "main/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scoped_env.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Set, set-but-empty and unset in turn; only a non-empty value is returned, and the other two give
// the fallback.
TEST(Config, GetenvTreatsEmptyAsUnset) {
  scopedEnv env;
  env.set("CORVANE_T_V", "value");
  EXPECT_EQ(getenv("CORVANE_T_V", "fb"), "value");
  env.set("CORVANE_T_V", "");
  EXPECT_EQ(getenv("CORVANE_T_V", "fb"), "fb");
  env.unset("CORVANE_T_V");
  EXPECT_EQ(getenv("CORVANE_T_V", "fb"), "fb");
}

TEST(Config, ListenAddr) {
  struct addrCase {
    const char* addr;  // nullptr: unset
    const char* host;
    const char* port;
    std::string want;
  };
  const addrCase cases[] = {
      {nullptr, nullptr, nullptr, "127.0.0.1:4489"},
      {"", "", "", "127.0.0.1:4489"},
      {nullptr, "::1", nullptr, "[::1]:4489"},
      {nullptr, "0.0.0.0", "8080", "0.0.0.0:8080"},
      {":9000", "0.0.0.0", "8080", ":9000"},
      {nullptr, nullptr, "not-a-port", "127.0.0.1:not-a-port"},
  };
  for (const auto& c : cases) {
    scopedEnv env;
    for (auto [name, value] : {std::pair{"ADDR", c.addr}, {"HOST", c.host}, {"PORT", c.port}}) {
      if (value) {
        env.set(name, value);
      } else {
        env.unset(name);
      }
    }
    EXPECT_EQ(listenAddr(), c.want);
  }
}

TEST(Config, JWTSecretFromEnvironment) {
  const std::string hex64 = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
  std::string bytes;
  // Each pair of hex digits becomes one byte, so 64 digits give 32 bytes.
  for (std::size_t i = 0; i < hex64.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex64.substr(i, 2), nullptr, 16)));
  struct secretCase {
    std::string secret;
    std::string want;
  };
  // Only an even-length, all-hex secret of at least 32 decoded bytes is decoded (66 digits give 33
  // bytes). Anything else, 62 digits included, is used as raw text.
  const secretCase cases[] = {
      {hex64, bytes},
      {hex64.substr(1), hex64.substr(1)},        // odd length: raw text
      {hex64 + " ", hex64 + " "},                // a non-hex character: raw text
      {hex64.substr(0, 62), hex64.substr(0, 62)},  // 31 bytes only: raw text
      {"short secret", "short secret"},
      {hex64 + "00", bytes + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    scopedEnv env;
    env.set("JWT_SECRET", c.secret);
    testing::internal::CaptureStderr();
    std::string key = resolveJWTSecret();
    // A secret taken from the environment, in either form, is used without a warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(key, c.want) << c.secret;
  }
}

TEST(Config, JWTSecretGeneratedWithWarning) {
  scopedEnv env;
  env.set("JWT_SECRET", "");
  testing::internal::CaptureStderr();
  std::string a = resolveJWTSecret();
  std::string b = resolveJWTSecret();
  std::string log = testing::internal::GetCapturedStderr();
  // Each call makes a fresh 32-byte key, so two calls differ.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  const std::string warning =
      " JWT_SECRET is not set; generated a temporary key, existing login cookies will not survive restart\n";
  // "YYYY/MM/DD HH:MM:SS" and the warning, once per call.
  ASSERT_EQ(log.size(), 2 * (19 + warning.size())) << log;
  // Each log line is a 19-character timestamp followed by the warning, so the warning starts at
  // offset 19 and a date slash sits at offset 4.
  EXPECT_EQ(log.substr(19, warning.size()), warning);
  EXPECT_EQ(log[4], '/');
}

TEST(Config, AllowRootLoginOnlyForOne) {
  struct testCase {
    const char* value;  // nullptr: unset
    bool allowed;
    bool warned;
  };
  // Only the exact string 1 allows root login. Unset, empty and 0 refuse silently, and any other
  // value refuses with a warning.
  const testCase cases[] = {
      {nullptr, false, false}, {"", false, false}, {"0", false, false}, {"1", true, false},
      {"yes", false, true},    {"true", false, true}, {" 1", false, true}, {"10", false, true},
  };
  for (const testCase& c : cases) {
    scopedEnv env;
    if (c.value) env.set("ALLOW_ROOT_LOGIN", c.value); else env.unset("ALLOW_ROOT_LOGIN");
    testing::internal::CaptureStderr();
    bool allowed = resolveAllowRootLogin();
    std::string log = testing::internal::GetCapturedStderr();
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(allowed, c.allowed) << shown;
    if (c.warned) {
      EXPECT_NE(log.find("root login stays refused"), std::string::npos) << shown << ": " << log;
    } else {
      EXPECT_EQ(log, "") << shown;
    }
  }
}

TEST(Config, LocalAssetsOnlyForLocal) {
  struct testCase {
    const char* value;  // nullptr: unset
    bool local;
    bool warned;
  };
  // Only the exact lower-case value local selects local assets. Unset, empty and cdn keep the CDN
  // silently, and any other value keeps it with a warning.
  const testCase cases[] = {
      {nullptr, false, false}, {"", false, false}, {"cdn", false, false}, {"local", true, false},
      {"LOCAL", false, true},  {"local ", false, true}, {"none", false, true},
  };
  for (const testCase& c : cases) {
    scopedEnv env;
    if (c.value) env.set("ASSETS", c.value); else env.unset("ASSETS");
    testing::internal::CaptureStderr();
    bool local = resolveLocalAssets();
    std::string log = testing::internal::GetCapturedStderr();
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(local, c.local) << shown;
    EXPECT_EQ(log.find("loads its emulator from the CDN") != std::string::npos, c.warned) << shown << ": " << log;
  }
}

// A scratch directory with a few PATH entries in it; the working directory is restored.
class PathSearch : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-path-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    oldCwd_ = fs::current_path();
    // PATH is only remembered because the tests set it. Clearing TMUX_PATH and SUDO_PATH keeps a
    // configured path from bypassing the search.
    env_.remember("PATH");
    env_.unset("TMUX_PATH");
    env_.unset("SUDO_PATH");
  }
  void TearDown() override {
    // The working directory is restored first because a test moves it inside root_, which is
    // removed next.
    fs::current_path(oldCwd_);
    fs::remove_all(root_);
  }
  // Creates root/dir/name as a file with the given mode.
  std::string file(const std::string& dir, const std::string& name, fs::perms mode) {
    fs::create_directories(root_ / dir);
    fs::path p = root_ / dir / name;
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, mode);
    return p.string();
  }
  std::string dir(const std::string& d) { return (root_ / d).string(); }

  fs::path root_;
  fs::path oldCwd_;
  scopedEnv env_;
};

constexpr auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
constexpr auto noExec = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(PathSearch, FirstExecutableFileWins) {
  file("plain", "tmux", noExec);
  fs::create_directories(root_ / "isdir" / "tmux");
  std::string want = file("good", "tmux", exec);
  file("later", "tmux", exec);
  // The search skips, in turn, a missing directory, a non-executable file and a directory named
  // tmux. The trailing slash after good leaves no double slash in the result, and later is never
  // reached.
  env_.set("PATH", dir("missing") + ":" + dir("plain") + ":" + dir("isdir") + ":" + dir("good") + "/:" + dir("later"));
  EXPECT_EQ(resolveTmuxPath(), want);
}

TEST_F(PathSearch, PathIsJoinedCleanNotResolved) {
  file("real", "tmux", exec);
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // The path is cleaned as text; the link is not replaced by its target.
  env_.set("PATH", root_.string() + "//link/./");
  EXPECT_EQ(resolveTmuxPath(), root_.string() + "/link/tmux");
}

TEST_F(PathSearch, RelativeEntries) {
  file("cwd", "tmux", exec);
  std::string abs = file("abs", "tmux", exec);
  fs::current_path(root_ / "cwd");
  struct relCase {
    std::string path;
    std::string want;
  };
  // An entry that is empty, . or ../cwd reaches the executable in cwd, yet the default
  // /usr/bin/tmux is returned instead of that file or the later absolute match.
  const relCase cases[] = {
      {":" + dir("abs"), "/usr/bin/tmux"},      // empty entry: the working directory
      {".:" + dir("abs"), "/usr/bin/tmux"},
      {"../cwd:" + dir("abs"), "/usr/bin/tmux"},
      {"nothing-here:" + dir("abs"), abs},      // a relative entry without a match is passed over
      {dir("abs") + ":", abs},
      {"", "/usr/bin/tmux"},
  };
  for (const auto& c : cases) {
    env_.set("PATH", c.path);
    EXPECT_EQ(resolveTmuxPath(), c.want) << c.path;
  }
}

TEST_F(PathSearch, ConfiguredPathsWinUnchecked) {
  std::string sudo = file("bin", "sudo", exec);
  env_.set("PATH", dir("bin"));
  EXPECT_EQ(resolveSudoPath(), sudo);
  // bin holds no tmux, so the default is returned.
  EXPECT_EQ(resolveTmuxPath(), "/usr/bin/tmux");
  // Configured paths are returned as given, even missing or relative ones; an empty one counts as
  // unset.
  env_.set("TMUX_PATH", "/nowhere/tmux");
  env_.set("SUDO_PATH", "relative/sudo");
  EXPECT_EQ(resolveTmuxPath(), "/nowhere/tmux");
  EXPECT_EQ(resolveSudoPath(), "relative/sudo");
  env_.set("SUDO_PATH", "");
  EXPECT_EQ(resolveSudoPath(), sudo);
}

}  // namespace

}  // namespace corvane
