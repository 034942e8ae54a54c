// Whether an account that exists may still be used here, asked of the system afresh: its shadow
// entry (locked, expired) and /etc/shells. Blocking (the shadow database may be remote, and the
// files are read each time): run it on the look-up pool, never on an I/O thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/account_policy.h"
#include "auth/session_data.h"
#include "base/result.h"

namespace corvane {

// The account's shadow entry (getspnam_r), nullopt when it has none; an error when the shadow
// database could not be read.
result<std::optional<shadowEntry>> readShadowEntry(std::string_view name);

// Why the account is disabled, nullopt when it may be used, or an error when the system could
// not tell (the shadow database or /etc/shells unreadable).
result<std::optional<std::string>> accountDisabled(const sessionData& account);

// For what stays open after one request (a terminal): why the account it was opened for can no
// longer be used (gone, now another user id, or disabled), nullopt when it still can, or an
// error when the system could not tell.
result<std::optional<std::string>> accountWithdrawn(const sessionData& opened);

}  // namespace corvane
