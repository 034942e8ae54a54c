// Which accounts may log in at all, whatever their password. The PAM stack of another service
// (sshd by default) does not carry that service's own rules, such as sshd's refusal of root,
// and an account whose shell is nologin or false is not meant for interactive use: neither
// should get a terminal here. Pure; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/session_data.h"

namespace corvane {

// Why the account may not log in (a text for the log), or nullopt when it may. allowRoot: the
// operator's setting for UID 0; shells: the login shells of /etc/shells.
std::optional<std::string> loginRefusal(const sessionData& account, bool allowRoot, const std::vector<std::string>& shells);

}  // namespace corvane
