/*
 * Decides whether an account may log in, returning a refusal reason or nothing. Login refuses root
 * unless allowed, and disabled status checks the shadow lock and expiry first; both end with the
 * same /etc/shells check.
 */
#include "auth/account_policy.h"

#include <algorithm>

#include "base/quote.h"

namespace corvane {

namespace {

std::optional<std::string> shellRefusal(const sessionData& account, const std::vector<std::string>& shells) {
  // Only an exact match counts, so an empty list refuses every account.
  if (std::find(shells.begin(), shells.end(), account.Shell) == shells.end())
    return "shell " + quote(account.Shell) + " is not in /etc/shells";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> loginRefusal(const sessionData& account, bool allowRoot, const std::vector<std::string>& shells) {
  if (account.UID == 0 && !allowRoot) return "root login is not allowed (ALLOW_ROOT_LOGIN)";
  return shellRefusal(account, shells);
}

std::optional<std::string> disabledReason(const sessionData& account, const std::optional<shadowEntry>& shadow,
                                          const std::vector<std::string>& shells, std::int64_t today) {
  if (shadow) {
    if (!shadow->password.empty() && (shadow->password[0] == '!' || shadow->password[0] == '*')) return "account is locked";
    // A negative expireDay never expires; expireDay 100 is already expired when today is 100.
    if (shadow->expireDay >= 0 && today >= shadow->expireDay) return "account has expired";
  }
  return shellRefusal(account, shells);
}

}  // namespace corvane
