// The service's two files: the environment file /etc/default/corvane (the administrator's once it
// exists; the installer only creates it or appends a missing secret) and the unit
// /etc/systemd/system/corvane.service (the installer's, written anew on every install).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace corvane {

inline constexpr char envFilePath[] = "/etc/default/corvane";
inline constexpr char unitFilePath[] = "/etc/systemd/system/corvane.service";

// The environment file as first written, with secret (64 hex digits) as JWT_SECRET.
std::string envFileText(std::string_view secret);
// The unit, whole.
std::string_view serviceUnitText();

// Creates the environment file with a fresh secret (mode 0600), or makes sure an existing one
// holds a secret; then writes the unit. An error leaves the unit as it was.
status installSystemdFiles();

// Appends "JWT_SECRET=" and a fresh secret to the file at path unless a line already assigns a
// non-empty value. A failed append is cut off again: half a secret would count as set next time.
status ensureEnvSecret(const std::string& path);

}  // namespace corvane
