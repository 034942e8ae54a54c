// Which accounts may log in at all, whatever their password. The PAM stack of another service
// (sshd by default) does not carry that service's own rules, such as sshd's refusal of root,
// and an account whose shell is nologin or false is not meant for interactive use: neither
// should get a terminal here. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/session_data.h"

namespace corvane {

// Why the account may not log in (a text for the log), or nullopt when it may. allowRoot: the
// operator's setting for UID 0; shells: the login shells of /etc/shells.
std::optional<std::string> loginRefusal(const sessionData& account, bool allowRoot, const std::vector<std::string>& shells);

// What the shadow database holds about an account's use: its password field and the day its
// account expires (days since 1970-01-01; -1 for never).
struct shadowEntry {
  std::string password;
  std::int64_t expireDay = -1;
};

// Why an existing account is disabled (a text for the log), or nullopt when it is not: its
// password field is locked ("!" or "*" first, as usermod -L and accounts that never had a
// password have it), its expiry day has come (today counted in days since 1970-01-01, as the
// shadow file counts), or its shell is not a login shell. No shadow entry says nothing.
std::optional<std::string> disabledReason(const sessionData& account, const std::optional<shadowEntry>& shadow,
                                          const std::vector<std::string>& shells, std::int64_t today);

}  // namespace corvane
