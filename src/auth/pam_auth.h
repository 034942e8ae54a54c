// The password check: Linux-PAM with the stack of the configured service (PAM_SERVICE,
// default "sshd"), its account checks included. Blocking (a stack may sleep for seconds after
// a wrong password): call it from the blocking pool, never from an I/O thread. Each call has
// its own PAM handle, so calls run in parallel.
#pragma once

#include <string>

// True when PAM accepts both the password and the account. Failures are logged here.
bool pamAuthenticate(const std::string& name, const std::string& password);

struct pam_message;
struct pam_response;
// The conversation function handed to pam_start; appdata points to the (name, password) pair.
// Exposed for tests.
struct pamCredentials {
  const std::string* name;
  const std::string* password;
};
int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses, void* appdata);
