#include "main/dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool readWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::vector<dotEnvEntry> parseDotEnv(std::string_view text) {
  std::vector<dotEnvEntry> entries;
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    if (!line.empty() && line.front() != '#') {
      if (line.substr(0, 7) == "export ") line.remove_prefix(7);
      if (auto eq = line.find('='); eq != std::string_view::npos) {
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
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
  std::string text;
  if (!readWholeFile(path, text)) return;
  for (const auto& e : parseDotEnv(text)) {
    // A NUL cannot be part of an environment entry; such a line cannot be set.
    if (e.key.find('\0') != std::string::npos || e.value.find('\0') != std::string::npos) continue;
    const char* current = std::getenv(e.key.c_str());
    if (current != nullptr && *current != '\0') continue;
    ::setenv(e.key.c_str(), e.value.c_str(), 1);
  }
}
