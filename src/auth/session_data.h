// The calling user's identity, rebuilt for every request from the session cookie and the
// account database, and passed by value. lookupSystemUser returns one with Expires unset.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct sessionData {
  std::string Username;
  std::uint32_t UID = 0;
  std::uint32_t GID = 0;
  std::vector<std::uint32_t> Groups;
  std::string Home;
  std::string Shell;
  std::optional<std::int64_t> Expires;  // Unix seconds; unset in an account record
};

}  // namespace corvane
