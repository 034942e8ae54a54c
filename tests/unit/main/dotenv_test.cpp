/*
 * Checks the dotenv reader: parseDotEnv turns text into ordered key and value entries, and
 * loadDotEnv sets variables from a file without overriding non-empty ones. The file tests use a
 * temporary file that mkstemp creates in SetUp and TearDown unlinks.
 */
#include "main/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "scoped_env.h"

namespace corvane {

namespace {

using kv = std::vector<std::pair<std::string, std::string>>;

// Reduces the entries to pairs so that a whole result compares with a kv literal.
kv parse(std::string_view text) {
  kv out;
  for (auto& e : parseDotEnv(text)) out.emplace_back(e.key, e.value);
  return out;
}

TEST(DotEnv, ParsesLines) {
  struct lineCase {
    std::string line;
    kv want;
  };
  // Values split at the first equals sign, and key and value are trimmed, carriage return
  // included. Quotes are removed only when the same quote opens and closes the value, with no
  // escapes or expansion inside. export is stripped only before a space. Keyless, comment and
  // equals-less lines are dropped, while a later # stays in the value.
  const lineCase cases[] = {
      {"export A=\"x y\"", {{"A", "x y"}}},
      {"B='z'", {{"B", "z"}}},
      {"C=\"mixed'", {{"C", "\"mixed'"}}},
      {"D=\"", {{"D", "\""}}},
      {"D2=''", {{"D2", ""}}},
      {"E=a=b", {{"E", "a=b"}}},
      {"F=v # word", {{"F", "v # word"}}},
      {" =1", {}},
      {"# G=1", {}},
      {"  # G=1", {}},
      {"no equals sign", {}},
      {"I=", {{"I", ""}}},
      {"  J  =  spaced value \r", {{"J", "spaced value"}}},
      {"K=\"keep\\n$HOME\"", {{"K", "keep\\n$HOME"}}},
      {"export", {}},
      {"exportL=1", {{"exportL", "1"}}},
      {"export\tM=1", {{"export\tM", "1"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.line), c.want) << c.line;
}

TEST(DotEnv, KeepsFileOrderAcrossLineEndings) {
  EXPECT_EQ(parse("A=1\r\n\r\nB=2\nA=3"), (kv{{"A", "1"}, {"B", "2"}, {"A", "3"}}));
}

class DotEnvFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-dotenv-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = tmpl;
  }
  void TearDown() override { ::unlink(path_.c_str()); }
  void write(const std::string& text) { std::ofstream(path_) << text; }

  std::string path_;
};

TEST_F(DotEnvFile, RealEnvironmentWinsAndEmptyIsFilled) {
  scopedEnv env;
  env.set("CORVANE_T_SET", "from-env");
  env.set("CORVANE_T_EMPTY", "");
  env.unset("CORVANE_T_NEW");
  env.unset("CORVANE_T_FIRST");
  env.unset("CORVANE_T_BLANK");
  write(
      "CORVANE_T_SET=from-file\n"
      "CORVANE_T_EMPTY=filled\n"
      "export CORVANE_T_NEW='new value'\n"
      "CORVANE_T_FIRST=one\n"
      "CORVANE_T_FIRST=two\n"
      "CORVANE_T_BLANK=\n");
  // Non-empty variables keep their value; an empty or unset one takes the file's first value. An
  // empty value in the file still creates the variable.
  loadDotEnv(path_);
  EXPECT_STREQ(std::getenv("CORVANE_T_SET"), "from-env");
  EXPECT_STREQ(std::getenv("CORVANE_T_EMPTY"), "filled");
  EXPECT_STREQ(std::getenv("CORVANE_T_NEW"), "new value");
  EXPECT_STREQ(std::getenv("CORVANE_T_FIRST"), "one");
  ASSERT_NE(std::getenv("CORVANE_T_BLANK"), nullptr);
  EXPECT_STREQ(std::getenv("CORVANE_T_BLANK"), "");
}

TEST_F(DotEnvFile, EmptyFirstValueLetsALaterLineSetIt) {
  scopedEnv env;
  env.unset("CORVANE_T_LATER");
  write("CORVANE_T_LATER=\nCORVANE_T_LATER=second\nCORVANE_T_LATER=third\n");
  loadDotEnv(path_);
  // The empty first value counts as unset, so second fills the variable and third then leaves it.
  EXPECT_STREQ(std::getenv("CORVANE_T_LATER"), "second");
}

TEST_F(DotEnvFile, MissingFileIsIgnored) {
  scopedEnv env;
  env.unset("CORVANE_T_X");
  loadDotEnv(path_ + ".missing");
  loadDotEnv("/");
  EXPECT_EQ(std::getenv("CORVANE_T_X"), nullptr);
}

}  // namespace

}  // namespace corvane
