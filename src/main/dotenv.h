// The dotenv file: KEY=value lines that complete the process environment at start-up. The
// real environment wins; nothing in a value is interpreted beyond one pair of outer quotes.
// Start-up thread only (it changes the environment).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct dotEnvEntry {
  std::string key;
  std::string value;
};

// The entries of a dotenv text, in file order, with comments, blank and malformed lines left
// out and outer quotes removed. Keys may repeat.
std::vector<dotEnvEntry> parseDotEnv(std::string_view text);

// Sets each entry of the file whose variable is unset or empty; a missing or unreadable file
// is silently ignored.
void loadDotEnv(const std::string& path);

}  // namespace corvane
