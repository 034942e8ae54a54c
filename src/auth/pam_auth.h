// The password check: Linux-PAM with the stack of the configured service (the pamService
// setting, from PAM_SERVICE at start-up), its account checks included. Blocking (a stack may
// sleep for seconds after a wrong password): call it from the blocking pool, never from an I/O
// thread. Each call has its own PAM handle, so calls run in parallel.
#pragma once

#include <string>

struct pam_message;
struct pam_response;

namespace corvane {

enum class pamOutcome {
  accepted,     // the password and the account
  refused,      // a wrong password or name, or an account the stack turns away
  unavailable,  // the check could not be made (the stack did not load, a module's system error)
};

// Failures are logged here.
pamOutcome pamAuthenticate(const std::string& name, const std::string& password);
// Whether a failing status of pam_authenticate or pam_acct_mgmt is the user's (a refusal) and
// not the system's. Statuses no module documents for a refusal count as the system's.
bool pamRefusal(int status);

// The conversation function handed to pam_start; appdata points to the (name, password) pair.
// Exposed for tests.
struct pamCredentials {
  const std::string* name;
  const std::string* password;
};
int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses, void* appdata);

}  // namespace corvane
