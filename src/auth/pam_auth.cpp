/*
 * Checks a name and password against the configured PAM service, running authentication and then
 * the account check. PAM's prompts are answered from a pamCredentials passed as appdata. The final
 * PAM status is sorted into accepted, refused (the user's failure) or unavailable (the server's
 * trouble).
 */
#include "auth/pam_auth.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/quote.h"
#include "base/settings.h"

namespace corvane {

namespace {

// Linux-PAM never sends more than this many messages at once.
constexpr int maxMessages = 32;

// A malloc'd copy that libpam frees; nullptr when out of memory.
char* copyForPam(const std::string& s) {
  // The size plus one takes in c_str's terminating NUL, so the copy is a complete C string.
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Wipes every answer given so far (the password may be among them) before freeing it.
int failConversation(pam_response* replies, int given, pam_response** out) {
  for (int i = 0; i < given; ++i) {
    if (replies[i].resp != nullptr) {
      ::explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
  *out = nullptr;
  return PAM_CONV_ERR;
}

}  // namespace

int pamConversation(int count, const pam_message** messages, pam_response** responses, void* appdata) {
  // Counts outside 1 to 32 are refused before anything is allocated.
  if (count < 1 || count > maxMessages) return PAM_CONV_ERR;
  auto* creds = static_cast<const pamCredentials*>(appdata);
  // calloc zeroes every reply. On success libpam takes ownership of the array and the strings in
  // it.
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const std::string* answer = nullptr;
    static const std::string empty;
    switch (messages[i]->msg_style) {
      // Hidden prompts get the password and echoed prompts get the name.
      case PAM_PROMPT_ECHO_OFF: answer = creds->password; break;
      case PAM_PROMPT_ECHO_ON: answer = creds->name; break;
      // Binary prompts cannot be answered, so the i replies filled so far are wiped and freed.
      case PAM_BINARY_PROMPT: return failConversation(replies, i, responses);
      default: answer = &empty; break;  // informational and error texts: acknowledged, not shown
    }
    replies[i].resp = copyForPam(*answer);
    replies[i].resp_retcode = 0;
    // On a failed copy this reply is null, so only the i earlier replies need wiping.
    if (replies[i].resp == nullptr) return failConversation(replies, i, responses);
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// These statuses count as the user's failure. Any other status means the server could not decide.
bool pamRefusal(int status) {
  switch (status) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
    case PAM_PERM_DENIED:
      return true;
    default:
      return false;
  }
}

pamOutcome pamAuthenticate(const std::string& name, const std::string& password) {
  const std::string& service = currentSettings().pamService;

  // libpam takes C strings: a NUL would cut "secret\0junk" down to "secret" and accept it.
  if (name.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
    logf("pam auth failed for {}: {}", quote(name), "name or password holds a NUL byte");
    return pamOutcome::refused;
  }

  pamCredentials creds{&name, &password};
  const pam_conv conv{pamConversation, &creds};
  pam_handle_t* handle = nullptr;
  // If the start fails, the handle may still be null, which is why pam_end is only called when it
  // is not.
  int rc = ::pam_start(service.c_str(), name.c_str(), &conv, &handle);
  if (rc != PAM_SUCCESS) {
    logf("pam start failed: {}", ::pam_strerror(handle, rc));
    if (handle != nullptr) ::pam_end(handle, rc);
    return pamOutcome::unavailable;
  }
  auto outcome = pamOutcome::accepted;
  // The account check runs only after authentication succeeds, so rc holds the status of whichever
  // step failed.
  if ((rc = ::pam_authenticate(handle, 0)) != PAM_SUCCESS) {
    logf("pam auth failed for {}: {}", quote(name), ::pam_strerror(handle, rc));
  } else if ((rc = ::pam_acct_mgmt(handle, 0)) != PAM_SUCCESS) {
    logf("pam account check failed for {}: {}", quote(name), ::pam_strerror(handle, rc));
  }
  if (rc != PAM_SUCCESS) outcome = pamRefusal(rc) ? pamOutcome::refused : pamOutcome::unavailable;
  ::pam_end(handle, rc);
  return outcome;
}

}  // namespace corvane
