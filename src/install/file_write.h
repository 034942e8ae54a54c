// Writing the installer's files so that a reader (systemd, a shell, the next install) never sees
// half of one: each is written to a new hidden file beside its place, synced, and renamed into
// place. Single-threaded use by the installer (the umask is read by setting it).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace corvane {

// Puts content at path in one step, replacing what is there. An existing regular file keeps its
// mode; otherwise the file gets mode as filtered by the umask. Nothing is left behind on failure.
status replaceFile(const std::string& path, std::string_view content, mode_t mode);

// Puts content at path in one step, replacing what is there, with exactly mode: neither the
// umask nor the replaced file's mode has a say (a command every user must be able to run).
status replaceFileWithMode(const std::string& path, std::string_view content, mode_t mode);

// Creates path with content (mode as filtered by the umask) only if nothing is at path: the
// file appears whole or not at all, and a file that appeared meanwhile is never replaced.
status createFile(const std::string& path, std::string_view content, mode_t mode);

// Writes all of data to fd, going on after short writes; the cause names the operation and path.
status writeAll(int fd, std::string_view data, const std::string& path);

// The process's umask, left as it was.
mode_t currentUmask();

}  // namespace corvane
