/*
 * Tests pamConversation, the callback that answers PAM messages from a pamCredentials holding a
 * name and a password. The conversation helper builds one message per style, makes the call and
 * keeps the return code and the reply array. When the call succeeded, it frees each reply string
 * and then the array with free. The tests check the answer given to each style, that a binary
 * prompt fails the whole exchange, and that only 1 to 32 messages are accepted.
 */
#include "auth/pam_auth.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <vector>

namespace corvane {

namespace {

const std::string name = "alice";
const std::string password = "s3cret";

struct conversation {
  int rc = 0;
  // The 0x1 value lets a test see that the reply pointer was never written. The destructor frees
  // only after PAM_SUCCESS, so this value never reaches free.
  pam_response* replies = reinterpret_cast<pam_response*>(0x1);  // sentinel: untouched
  explicit conversation(const std::vector<int>& styles) {
    std::vector<pam_message> msgs(styles.size());
    std::vector<const pam_message*> ptrs;
    for (std::size_t i = 0; i < styles.size(); ++i) {
      msgs[i].msg_style = styles[i];
      msgs[i].msg = "text";
      ptrs.push_back(&msgs[i]);
    }
    pamCredentials creds{&name, &password};
    rc = pamConversation(static_cast<int>(styles.size()), ptrs.data(), &replies, &creds);
    count = styles.size();
  }
  ~conversation() {
    if (rc != PAM_SUCCESS) return;
    for (std::size_t i = 0; i < count; ++i) std::free(replies[i].resp);
    std::free(replies);
  }
  std::size_t count = 0;
};

TEST(PamConversationTest, AnswersEachStyleInOrder) {
  conversation c({PAM_TEXT_INFO, PAM_PROMPT_ECHO_ON, PAM_PROMPT_ECHO_OFF, PAM_ERROR_MSG, PAM_RADIO_TYPE, 42,
                  PAM_PROMPT_ECHO_OFF});
  ASSERT_EQ(c.rc, PAM_SUCCESS);
  // Echo-on prompts get the name and echo-off prompts get the password. Info, error, radio and the
  // unknown style 42 each get an empty string, not a null reply.
  const char* want[] = {"", "alice", "s3cret", "", "", "", "s3cret"};
  for (std::size_t i = 0; i < c.count; ++i) {
    ASSERT_NE(c.replies[i].resp, nullptr) << i;
    EXPECT_STREQ(c.replies[i].resp, want[i]) << i;
    EXPECT_EQ(c.replies[i].resp_retcode, 0) << i;
  }
  // Fresh copies, never the caller's buffers.
  EXPECT_NE(c.replies[2].resp, password.c_str());
}

TEST(PamConversationTest, ABinaryPromptFailsTheWholeConversation) {
  // The echo-off prompt before the binary one has already been answered, yet the reply pointer
  // ends as nullptr, so no partial replies are left for the caller.
  conversation c({PAM_PROMPT_ECHO_OFF, PAM_BINARY_PROMPT, PAM_PROMPT_ECHO_ON});
  EXPECT_EQ(c.rc, PAM_CONV_ERR);
  EXPECT_EQ(c.replies, nullptr);
}

TEST(PamConversationTest, MessageCountBounds) {
  EXPECT_EQ(conversation(std::vector<int>(32, PAM_TEXT_INFO)).rc, PAM_SUCCESS);
  for (std::size_t n : {std::size_t{0}, std::size_t{33}}) {
    conversation c(std::vector<int>(n, PAM_TEXT_INFO));
    EXPECT_EQ(c.rc, PAM_CONV_ERR) << n;
    // For 0 or 33 messages the pointer still holds the sentinel, so the count is refused before
    // the reply array is touched.
    EXPECT_EQ(c.replies, reinterpret_cast<pam_response*>(0x1)) << n;
  }
}

}  // namespace

}  // namespace corvane
