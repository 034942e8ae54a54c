/*
 * One function-local static settings object, built on first use, backs both accessors;
 * validSessionName accepts a name only when every byte is in its fixed ASCII set.
 */
#include "base/settings.h"

namespace corvane {

namespace {
settings& store() {
  static settings s;
  return s;
}
}  // namespace

const settings& currentSettings() { return store(); }
settings& startupSettings() { return store(); }

bool validSessionName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace corvane
