// Local Linux accounts: the name service for ids, groups and home, the account file for the
// shell. Reads afresh on every call and keeps no state; callable from any thread (it may
// block on the name service, so request paths that can wait should run it off the I/O threads).
#pragma once

#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "base/result.h"

// The account record (Expires unset) with Username = name as given; "empty username" for an
// empty name.
result<sessionData> lookupSystemUser(std::string_view name);

// The 7th field of the first line of the account file with at least 7 fields whose first
// field is name; "/bin/bash" when that field is empty, no line qualifies or the file cannot
// be read.
std::string loginShell(std::string_view name, const char* passwdPath = "/etc/passwd");
