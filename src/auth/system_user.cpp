#include "auth/system_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/whole_file.h"

namespace corvane {

namespace {

constexpr std::string_view defaultShell = "/bin/bash";

// The account's groups as the group database reports them (primary group included); empty
// when the call keeps failing.
std::vector<std::uint32_t> groupList(const std::string& name, gid_t primary) {
  std::vector<gid_t> groups(32);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), primary, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      return {groups.begin(), groups.end()};
    }
    // n now holds the count needed (at least grow, in case it does not).
    groups.resize(std::max(static_cast<std::size_t>(n), groups.size() * 2));
  }
  return {};
}

}  // namespace

std::string loginShell(std::string_view name, const char* passwdPath) {
  auto shell = accountFileShell(name, passwdPath);
  return shell ? std::move(shell).value() : std::string(defaultShell);
}

result<std::string> accountFileShell(std::string_view name, const char* passwdPath) {
  auto text = readWholeFile(passwdPath);
  if (!text) return text.err();
  std::string_view rest = *text;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Split at ":" into at most 7 leading fields; the 7th runs to the next ":" or the end.
    std::string_view fields[7];
    std::size_t count = 0;
    std::string_view l = line;
    for (;;) {
      auto colon = l.find(':');
      if (count < 7) fields[count] = l.substr(0, colon);
      ++count;
      if (colon == std::string_view::npos) break;
      l.remove_prefix(colon + 1);
    }
    if (count >= 7 && fields[0] == name) return fields[6].empty() ? std::string(defaultShell) : std::string(fields[6]);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::string(defaultShell);
}

std::vector<std::string> parseShells(std::string_view text) {
  std::vector<std::string> shells;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // As the C library reads it: the entry starts at the first "/" and runs to a blank or "#";
    // a "#" before any "/" makes the line a comment.
    auto start = line.find_first_of("/#");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    shells.emplace_back(line.substr(0, line.find_first_of(" \t\r\v\f#")));
  }
  return shells;
}

result<std::vector<std::string>> loginShells(const char* path) {
  auto text = readWholeFile(path);
  if (!text) return text.err();
  return parseShells(*text);
}

namespace {

// getpwnam_r's ways of saying that the name is not there, as opposed to a failure to look.
bool noSuchAccount(int rc) { return rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM; }

// The account, nullopt when there is none, or why the system could not tell. strictShell: an
// unreadable account file is an error instead of the default shell.
result<std::optional<sessionData>> findAccount(std::string_view name, bool strictShell) {
  if (name.empty()) return error{"empty username"};
  // The C library sees a NUL as the end of the name: "root\0x" would find root.
  if (name.find('\0') != std::string_view::npos) return std::optional<sessionData>();
  std::string cname(name);

  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  struct passwd pw {};
  struct passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwnam_r(cname.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (found == nullptr && !noSuchAccount(rc)) return error{"user: lookup username " + cname + ": " + errnoText(rc)};
    break;
  }
  if (found == nullptr) return std::optional<sessionData>();

  sessionData account;
  account.Username = cname;
  account.UID = pw.pw_uid;
  account.GID = pw.pw_gid;
  account.Home = pw.pw_dir ? pw.pw_dir : "";
  account.Groups = groupList(cname, pw.pw_gid);
  // The shell comes from the account file, not the name service.
  if (strictShell) {
    auto shell = accountFileShell(name);
    if (!shell) return shell.err().wrap("user: shell of " + cname);
    account.Shell = std::move(shell).value();
  } else {
    account.Shell = loginShell(name);
  }
  return std::optional<sessionData>(std::move(account));
}

}  // namespace

result<sessionData> lookupSystemUser(std::string_view name) {
  auto found = findAccount(name, false);
  if (!found) return found.err();
  if (!found->has_value()) return error{"user: unknown user " + std::string(name)};
  return std::move(**found);
}

result<std::optional<sessionData>> findLoginAccount(std::string_view name) { return findAccount(name, true); }

}  // namespace corvane
