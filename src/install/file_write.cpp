/*
 * Every public write here goes through placeFile. It creates a hidden temporary beside the target,
 * gives it its final mode, fills it with writeAll, syncs and closes it, then renames it over the
 * target; for createFile, the rename happens only if nothing is there. Each failure after the
 * temporary exists unlinks it first.
 */
#include "install/file_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace corvane {

namespace {

enum class placing { replace, replaceWithMode, onlyIfAbsent };

status placeFile(const std::string& path, std::string_view content, mode_t mode, placing how) {
  // The hidden name keeps a half-written unit out of a daemon-reload that runs meanwhile.
  auto slash = path.rfind('/');
  // For "/etc/systemd/system/corvane.service" this gives
  // "/etc/systemd/system/.corvane.service.XXXXXX"; a path without a slash gives npos + 1 == 0, so
  // "name" becomes ".name.XXXXXX".
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  // mkostemp creates with O_EXCL and mode 0600: nothing planted under the name is written through.
  unique_fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return error{"open " + temp + ": " + errnoText(errno)};
  // errno is saved first because unlink may overwrite it.
  auto fail = [&](std::string op) {
    int err = errno;
    ::unlink(temp.c_str());
    return error{op + " " + temp + ": " + errnoText(err)};
  };

  // Mode 0644 under umask 027 gives 0640; replaceWithMode takes mode unfiltered.
  mode_t finalMode = how == placing::replaceWithMode ? mode : mode & ~currentUmask();
  struct stat old {};
  // lstat does not follow a link at path; only a regular file already there passes on its
  // permission bits, setuid, setgid and sticky included.
  if (how == placing::replace && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) finalMode = old.st_mode & 07777;
  if (::fchmod(fd.get(), finalMode) != 0) return fail("chmod");
  if (auto written = writeAll(fd.get(), content, temp); !written) {
    ::unlink(temp.c_str());
    return written.err();
  }
  // Synced before the rename, so that a crash cannot leave an empty file under the real name.
  if (::fsync(fd.get()) != 0) return fail("sync");
  // release hands the descriptor to close, so unique_fd does not close it again; a failing close
  // counts as a failed write.
  if (::close(fd.release()) != 0) return fail("close");

  // RENAME_NOREPLACE makes the rename fail with EEXIST when anything is at path.
  if (how != placing::onlyIfAbsent) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return error{"rename " + temp + " " + path + ": " + errnoText(err)};
    }
  } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return error{"rename " + temp + " " + path + ": " + errnoText(err)};
  }
  return success();
}

}  // namespace

status replaceFile(const std::string& path, std::string_view content, mode_t mode) {
  return placeFile(path, content, mode, placing::replace);
}

status replaceFileWithMode(const std::string& path, std::string_view content, mode_t mode) {
  return placeFile(path, content, mode, placing::replaceWithMode);
}

status createFile(const std::string& path, std::string_view content, mode_t mode) {
  return placeFile(path, content, mode, placing::onlyIfAbsent);
}

status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error{"write " + path + ": " + errnoText(errno)};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

mode_t currentUmask() {
  // umask is read only by setting it; 022 holds until the next line restores the old mask.
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace corvane
