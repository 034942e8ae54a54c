/*
 * Decides whether an existing account may still be used by asking the system afresh on every call,
 * with no cache. readShadowEntry fetches the shadow entry and loginShells the shells;
 * accountDisabled passes both, with today's day number, to disabledReason. accountWithdrawn first
 * finds the account again by name and checks that its user id is unchanged.
 */
#include "auth/account_standing.h"

#include <shadow.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "auth/system_user.h"

namespace corvane {

result<std::optional<shadowEntry>> readShadowEntry(std::string_view name) {
  // The C library sees a NUL as the end of the name.
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::optional<shadowEntry>();
  std::string cname(name);
  // The buffer starts at 1024 bytes and doubles on each ERANGE until it reaches 1 MiB. From then
  // on an ERANGE leaves no entry found and is reported as an error.
  std::vector<char> buf(1024);
  struct spwd sp {};
  struct spwd* found = nullptr;
  for (;;) {
    int rc = ::getspnam_r(cname.c_str(), &sp, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (found == nullptr) {
      // A clean miss (0 or ENOENT with no entry) means the account has no shadow entry, which is
      // not an error.
      if (rc == 0 || rc == ENOENT) return std::optional<shadowEntry>();
      return error{"shadow entry of " + cname + ": " + errnoText(rc)};
    }
    break;
  }
  shadowEntry entry;
  entry.password = sp.sp_pwdp ? sp.sp_pwdp : "";
  entry.expireDay = sp.sp_expire;  // -1 when the field is empty
  return std::optional<shadowEntry>(std::move(entry));
}

result<std::optional<std::string>> accountDisabled(const sessionData& account) {
  auto shadow = readShadowEntry(account.Username);
  if (!shadow) return shadow.err();
  auto shells = loginShells();
  if (!shells) return shells.err().wrap("shells");
  // Whole days since the epoch, rounded down, as the shadow file counts them: 172800 seconds gives
  // day 2.
  std::int64_t today = static_cast<std::int64_t>(std::time(nullptr)) / 86400;
  return disabledReason(account, *shadow, *shells, today);
}

result<std::optional<std::string>> accountWithdrawn(const sessionData& opened) {
  auto found = findLoginAccount(opened.Username);
  if (!found) return found.err();
  if (!found->has_value()) return std::optional<std::string>("account is gone");
  // The same name under a different user id is treated as another account.
  if ((*found)->UID != opened.UID) return std::optional<std::string>("account now has another user id");
  return accountDisabled(**found);
}

}  // namespace corvane
