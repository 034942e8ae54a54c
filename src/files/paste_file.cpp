/*
 * Keeps two descriptors: the directory, opened with O_PATH, and the file made in it with openat.
 * Every later unlink, rename and link goes through the directory descriptor, not through a path
 * looked up again. kept_ decides whether discard, and so the destructor, removes the temporary
 * name; keepAs, discard and the move constructor set it.
 */
#include "files/paste_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/clean_path.h"

namespace corvane {

result<pasteFile> pasteFile::create(const std::string& dir, const std::string& randomPart) {
  int d = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return error{"open " + dir + ": " + errnoText(errno)};
  unique_fd dirFd(d);
  std::string name = "corvane_paste_" + randomPart + ".part";
  int f = ::openat(dirFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) return error{"open " + pastePath(dir, name) + ": " + errnoText(errno)};
  return pasteFile(std::move(dirFd), unique_fd(f), std::move(name));
}

pasteFile::pasteFile(pasteFile&& other) noexcept
    : dir_(std::move(other.dir_)), file_(std::move(other.file_)), name_(std::move(other.name_)), kept_(other.kept_) {
  other.kept_ = true;  // the moved-from owner removes nothing
}

pasteFile::~pasteFile() { discard(); }

void pasteFile::discard() {
  // Runs at most once: kept_ is set before the unlink, so a second discard, or the destructor
  // after keepAs, does nothing.
  if (kept_ || !dir_) return;
  kept_ = true;
  ::unlinkat(dir_.get(), name_.c_str(), 0);
  file_.reset();
}

status pasteFile::write(std::string_view bytes) {
  // A short write leaves the rest in bytes and loops; EINTR repeats the same call.
  while (!bytes.empty()) {
    ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error{"write: " + errnoText(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

status pasteFile::restart() {
  // Truncating alone leaves the offset at the old end, so the next write would leave a hole of
  // zeros before it; the lseek puts writes back at offset 0.
  if (::ftruncate(file_.get(), 0) != 0 || ::lseek(file_.get(), 0, SEEK_SET) < 0) return error{"truncate: " + errnoText(errno)};
  return success();
}

status pasteFile::handOver(std::uint32_t uid, std::uint32_t gid, const std::string& finalPath) {
  if (::fchown(file_.get(), uid, gid) != 0) return error{"fchown " + finalPath + ": " + errnoText(errno)};
  return success();
}

status pasteFile::keepAs(const std::string& finalName) {
  if (::renameat2(dir_.get(), name_.c_str(), dir_.get(), finalName.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the no-replace rename: a hard link never replaces either.
    if (errno != EINVAL) return error{"rename: " + errnoText(errno)};
    // A link fails with EEXIST when finalName exists, just as the no-replace rename does.
    if (::linkat(dir_.get(), name_.c_str(), dir_.get(), finalName.c_str(), 0) != 0) return error{"link: " + errnoText(errno)};
    ::unlinkat(dir_.get(), name_.c_str(), 0);
  }
  // From here the destructor leaves the file in place; closing the descriptor ends the server's
  // hold on it.
  kept_ = true;
  file_.reset();
  return success();
}

std::string pastePath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanSlashPath(joined);
}

std::string pasteDirectory(std::string_view tmpdir) { return cleanSlashPath(tmpdir.empty() ? std::string_view("/tmp") : tmpdir); }

}  // namespace corvane
