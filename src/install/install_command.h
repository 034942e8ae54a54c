// `corvane install`: puts the running executable, the download command (also as "dl"), the
// environment file and the unit in place, asks systemd to reload, and prints what to do next.
// Runs alone in the process, before anything else is set up.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace corvane {

inline constexpr char installedBinaryPath[] = "/usr/local/bin/corvane";
inline constexpr char downloadCommandPath[] = "/usr/local/bin/download";
inline constexpr char downloadShortPath[] = "/usr/local/bin/dl";

// Installs, or prints "install: " and the error and ends the process with status 1.
void runInstall();

// Copies the running executable to /usr/local/bin/corvane through a temporary file and a rename,
// so that a server running from the old file goes on; run from the installed file, only its
// mode is set.
status installBinary();
// Writes the download command and makes "dl" a link to it (a copy where no link can be made).
status installDownloadHelpers();

// Copies src to dst, which must not exist yet (a file or link planted there is an error, never
// written through), and gives dst exactly mode.
status copyFile(const std::string& src, const std::string& dst, mode_t mode);
// Both paths, links followed, name the same file; false when either cannot be looked up.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace corvane
