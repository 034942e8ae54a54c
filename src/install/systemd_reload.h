// Asking systemd to reload its units after the installer changed one. Problems are warnings on
// standard error only: an install on a host without systemd still succeeds.
#pragma once

#include <string>

namespace corvane {

// Runs "systemctl daemon-reload" when systemctl is found on PATH; prints a warning when it is
// not, or when it fails (with what it printed).
void reloadSystemd();

// The first file named name in an absolute directory of PATH that may be executed; empty when
// there is none. Relative entries are skipped: as root, "." on PATH would run a file of the
// working directory.
std::string findExecutable(const std::string& name);

}  // namespace corvane
