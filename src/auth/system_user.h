// Local Linux accounts: the name service for ids, groups and home, the account file for the
// shell. Reads afresh on every call and keeps no state; callable from any thread (it may
// block on the name service, so request paths that can wait should run it off the I/O threads).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/session_data.h"
#include "base/result.h"

namespace corvane {

// The account record (Expires unset) with Username = name as given; "empty username" for an
// empty name.
result<sessionData> lookupSystemUser(std::string_view name);

// For the login check, which must tell a wrong name from the server's own trouble: the account
// record, nullopt when there is no such account, or an error when the system could not answer
// (the name service failed, for example at the descriptor limit, or the account file could not
// be read, where the default shell would let any account pass for one with a shell).
result<std::optional<sessionData>> findLoginAccount(std::string_view name);

// The 7th field of the first line of the account file with at least 7 fields whose first
// field is name; "/bin/bash" when that field is empty, no line qualifies or the file cannot
// be read.
std::string loginShell(std::string_view name, const char* passwdPath = "/etc/passwd");
// The same, but an error when the file cannot be read.
result<std::string> accountFileShell(std::string_view name, const char* passwdPath = "/etc/passwd");

// The login shells that /etc/shells (or the file given) lists; an error when it cannot be read.
result<std::vector<std::string>> loginShells(const char* path = "/etc/shells");
// The entries of a shells file, in order.
std::vector<std::string> parseShells(std::string_view text);

}  // namespace corvane
