/*
 * Installs as root in a fixed order: the executable, the download helpers, the systemd files, a
 * systemd reload, then a printed summary. The first failing step ends the process through
 * failInstall. The executable is copied by copyFile into a fixed temporary name and renamed over
 * the installed path, unless sameFile shows the running program already is the installed file. The
 * helpers are written by replaceFileWithMode with mode 0755.
 */
#include "install/install_command.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "install/download_command.h"
#include "install/file_write.h"
#include "install/systemd_files.h"
#include "install/systemd_reload.h"

namespace corvane {

namespace {

// In the same directory as the installed binary, so the final rename never crosses file systems.
constexpr char binaryTempPath[] = "/usr/local/bin/corvane.tmp";

constexpr std::string_view summary =
    "installed /usr/local/bin/corvane\n"
    "installed /usr/local/bin/download\n"
    "installed /usr/local/bin/dl\n"
    "installed /etc/systemd/system/corvane.service\n"
    "\n"
    "Configure environment variables in /etc/default/corvane, for example:\n"
    "  sudo editor /etc/default/corvane\n"
    "\n"
    "Start and enable the service with:\n"
    "  sudo systemctl enable --now corvane\n"
    "\n"
    "Useful service commands:\n"
    "  sudo systemctl status corvane\n"
    "  sudo journalctl -u corvane -f\n";

// %.* bounds the output by size, because a string_view need not end in a null byte.
[[noreturn]] void failInstall(std::string_view text) {
  std::fprintf(stderr, "install: %.*s\n", static_cast<int>(text.size()), text.data());
  std::exit(1);
}

}  // namespace

void runInstall() {
  // Checked first, so nothing is touched when run without root.
  if (::geteuid() != 0) failInstall("root permission required");
  if (auto s = installBinary(); !s) failInstall(s.err().text);
  if (auto s = installDownloadHelpers(); !s) failInstall(s.err().text);
  if (auto s = installSystemdFiles(); !s) failInstall(s.err().text);
  reloadSystemd();
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  std::fflush(stdout);
}

status installBinary() {
  char exe[PATH_MAX];
  // One byte is held back and n sets the string's length, because readlink does not end its result
  // with a null byte.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return error{std::string("readlink /proc/self/exe: ") + errnoText(errno)}.wrap("resolve current executable failed");
  std::string linked(exe, static_cast<std::size_t>(n));
  char resolved[PATH_MAX];
  // realpath resolves the link target fully, so sameFile and the copy both work on the real file.
  if (::realpath(linked.c_str(), resolved) == nullptr)
    return error{"lstat " + linked + ": " + errnoText(errno)}.wrap("resolve current executable symlink failed");
  std::string source = resolved;

  // Already running from the installed file: there is nothing to copy, so only the mode is set.
  if (sameFile(source, installedBinaryPath)) {
    if (::chmod(installedBinaryPath, 0755) != 0) return error{std::string("chmod ") + installedBinaryPath + ": " + errnoText(errno)};
    return success();
  }
  // A leftover of an interrupted install (or anything else under the name) goes first: the copy
  // is only ever made into a file of its own.
  ::unlink(binaryTempPath);
  // copyFile opens with O_EXCL, so the unlink above must come first; a failed copy removes its
  // partial temporary.
  if (auto copied = copyFile(source, binaryTempPath, 0755); !copied) {
    ::unlink(binaryTempPath);
    return copied.err().wrap(fmt::format("copy {} to {} failed", source, installedBinaryPath));
  }
  // The rename swaps the directory entry in one step, and a process running the old file keeps its
  // inode.
  if (::rename(binaryTempPath, installedBinaryPath) != 0) {
    error cause{std::string("rename ") + binaryTempPath + " " + installedBinaryPath + ": " + errnoText(errno)};
    ::unlink(binaryTempPath);
    return cause.wrap(std::string("replace ") + installedBinaryPath + " failed");
  }
  return success();
}

status copyFile(const std::string& src, const std::string& dst, mode_t mode) {
  unique_fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return error{"open " + src + ": " + errnoText(errno)};
  // O_EXCL and O_NOFOLLOW: as root, never truncate whatever a link planted at dst points to.
  unique_fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return error{"open " + dst + ": " + errnoText(errno)};

  status copied = success();
  // A 64 KiB stack buffer; each read chunk is handed whole to writeAll, which goes on after short
  // writes.
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(in.get(), buf, sizeof buf);
    // Interrupted reads are retried; a read of 0 bytes marks the end of src.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      copied = error{"read " + src + ": " + errnoText(errno)};
      break;
    }
    if (got == 0) break;
    if (copied = writeAll(out.get(), std::string_view(buf, static_cast<std::size_t>(got)), dst); !copied) break;
  }
  // Synced before it may be renamed over the installed file.
  if (copied && ::fsync(out.get()) != 0) copied = error{"sync " + dst + ": " + errnoText(errno)};
  // On the descriptor, not by name: the mode lands on the file just written.
  if (copied && ::fchmod(out.get(), mode) != 0) copied = error{"chmod " + dst + ": " + errnoText(errno)};
  // Closed before any result is chosen, so the descriptor is released on every path; a close error
  // is reported only when the copy itself succeeded, otherwise the copy's error wins.
  bool closed = ::close(out.release()) == 0;
  if (!copied) return copied;
  if (!closed) return error{"close " + dst + ": " + errnoText(errno)};
  return success();
}

// stat follows links before device and inode are compared, so /usr/local/bin/corvane and a link to
// it count as one file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

status installDownloadHelpers() {
  std::string_view script = downloadCommandScript();
  if (auto w = replaceFileWithMode(downloadCommandPath, script, 0755); !w)
    return w.err().wrap(std::string("write ") + downloadCommandPath + " failed");
  std::remove(downloadShortPath);  // whatever it is (an empty directory too); a failure shows next
  // The link target is absolute, so dl resolves from any directory; if no link can be made, dl is
  // written as a full copy of the script.
  if (::symlink(downloadCommandPath, downloadShortPath) == 0) return success();
  if (auto w = replaceFileWithMode(downloadShortPath, script, 0755); !w)
    return w.err().wrap(std::string("write ") + downloadShortPath + " failed");
  return success();
}

}  // namespace corvane
