#include "auth/account_policy.h"

#include <algorithm>

#include "base/quote.h"

namespace corvane {

std::optional<std::string> loginRefusal(const sessionData& account, bool allowRoot, const std::vector<std::string>& shells) {
  if (account.UID == 0 && !allowRoot) return "root login is not allowed (ALLOW_ROOT_LOGIN)";
  if (std::find(shells.begin(), shells.end(), account.Shell) == shells.end())
    return "shell " + quote(account.Shell) + " is not in /etc/shells";
  return std::nullopt;
}

}  // namespace corvane
