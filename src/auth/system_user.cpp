#include "auth/system_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::string_view defaultShell = "/bin/bash";

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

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
  auto text = readWholeFile(passwdPath);
  if (!text) return std::string(defaultShell);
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

result<sessionData> lookupSystemUser(std::string_view name) {
  if (name.empty()) return error{"empty username"};
  // The C library sees a NUL as the end of the name: "root\0x" would find root.
  if (name.find('\0') != std::string_view::npos) return error{"user: unknown user " + std::string(name)};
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
    if (rc != 0) return error{"user: lookup username " + cname + ": " + errnoText(rc)};
    break;
  }
  if (found == nullptr) return error{"user: unknown user " + cname};

  sessionData account;
  account.Username = cname;
  account.UID = pw.pw_uid;
  account.GID = pw.pw_gid;
  account.Home = pw.pw_dir ? pw.pw_dir : "";
  account.Groups = groupList(cname, pw.pw_gid);
  // The shell comes from the account file, not the name service.
  account.Shell = loginShell(name);
  return account;
}
