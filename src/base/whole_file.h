// Reading a small file whole (the account file, the list of shells, .env). Any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace corvane {

// The whole file, or the reason it cannot be read ("open PATH: ...", "read PATH: ...").
result<std::string> readWholeFile(const std::string& path);

}  // namespace corvane
