/*
 * Parses KEY=value text line by line and fills in the environment from it, leaving alone any
 * variable that already has a non-empty value.
 */
#include "main/dotenv.h"

#include <cstdlib>

#include "base/text.h"
#include "base/whole_file.h"

namespace corvane {

std::vector<dotEnvEntry> parseDotEnv(std::string_view text) {
  std::vector<dotEnvEntry> entries;
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = trimSpace(text.substr(0, nl));
    if (!line.empty() && line.front() != '#') {
      // For example, the line export KEY = 'a b' yields key KEY and value a b, while a value
      // written "x' keeps its mismatched quotes.
      if (line.substr(0, 7) == "export ") line.remove_prefix(7);
      if (auto eq = line.find('='); eq != std::string_view::npos) {
        std::string_view key = trimSpace(line.substr(0, eq));
        std::string_view value = trimSpace(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        if (!key.empty()) entries.push_back({std::string(key), std::string(value)});
      }
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return entries;
}

void loadDotEnv(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return;
  for (const auto& e : parseDotEnv(text.value())) {
    // A NUL cannot be part of an environment entry; such a line cannot be set.
    if (e.key.find('\0') != std::string::npos || e.value.find('\0') != std::string::npos) continue;
    const char* current = std::getenv(e.key.c_str());
    // An empty current value is replaced, so when a key repeats in the file, the first non-empty
    // entry wins.
    if (current != nullptr && *current != '\0') continue;
    ::setenv(e.key.c_str(), e.value.c_str(), 1);
  }
}

}  // namespace corvane
