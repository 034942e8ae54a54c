/*
 * Puts the service's environment file and unit in place. A missing environment file is created
 * from the template with a fresh random JWT_SECRET. An existing one is read, and a secret line is
 * appended only when holdsSecret finds none set; a partial append is truncated away. The unit is
 * rewritten on every install through replaceFile.
 */
#include "install/systemd_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/random.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/whole_file.h"
#include "install/file_write.h"

namespace corvane {

namespace {

// envFileText fills in only the JWT_SECRET= line; every other value is written as it stands here.
constexpr std::string_view envTemplate =
    "# corvane runtime configuration.\n"
    "# Full listen address. If set, HOST and PORT are ignored.\n"
    "ADDR=127.0.0.1:4489\n"
    "\n"
    "# Or configure host and port separately.\n"
    "# HOST=127.0.0.1\n"
    "# PORT=4489\n"
    "\n"
    "PAM_SERVICE=sshd\n"
    "TMUX_PATH=/usr/bin/tmux\n"
    "SUDO_PATH=/usr/bin/sudo\n"
    "JWT_SECRET=\n";

// KillMode=process: stopping the service leaves the users' tmux servers running.
constexpr std::string_view unitText =
    "[Unit]\n"
    "Description=corvane web terminal\n"
    "After=network.target\n"
    "StartLimitIntervalSec=10min\n"
    "StartLimitBurst=60\n"
    "\n"
    "[Service]\n"
    "Type=simple\n"
    "EnvironmentFile=-/etc/default/corvane\n"
    "ExecStart=/usr/local/bin/corvane\n"
    "Restart=on-failure\n"
    "RestartSec=10s\n"
    "KillMode=process\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// Used to find the secret line and, through its size, to place the secret right after the "=".
constexpr std::string_view secretKey = "JWT_SECRET=";

// Walks the text line by line; a line counts when, trimmed, it starts with JWT_SECRET= and has
// something after the "=". "  JWT_SECRET= ab " counts; "JWT_SECRET=" and "# JWT_SECRET=ab" do not.
bool holdsSecret(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trimSpace(text.substr(0, end));
    if (line.starts_with(secretKey) && !trimSpace(line.substr(secretKey.size())).empty()) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string envFileText(std::string_view secret) {
  std::string text(envTemplate);
  // The template ends with "JWT_SECRET=\n", so at is always found and the secret lands between the
  // "=" and the line feed.
  auto at = text.find("JWT_SECRET=\n");
  text.insert(at + secretKey.size(), secret);
  return text;
}

std::string_view serviceUnitText() { return unitText; }

status installSystemdFiles() {
  const std::string env = envFilePath;
  struct stat st {};
  // Any stat failure other than ENOENT is reported; only a missing file leads to creating one.
  if (::stat(env.c_str(), &st) != 0) {
    if (errno != ENOENT) return error{"stat " + env + ": " + errnoText(errno)}.wrap("stat " + env + " failed");
    // createFile fails rather than replaces if a file appears between the stat and its rename;
    // 0600, further narrowed by the umask, keeps the secret from other users.
    if (auto created = createFile(env, envFileText(randomHex(32)), 0600); !created)
      return created.err().wrap("write " + env + " failed");
  } else if (auto ensured = ensureEnvSecret(env); !ensured) {
    return ensured;
  }
  // replaceFile keeps the mode of an existing regular unit file; 0644 (through the umask) applies
  // only to a new one.
  if (auto written = replaceFile(unitFilePath, unitText, 0644); !written)
    return written.err().wrap(std::string("write ") + unitFilePath + " failed");
  return success();
}

status ensureEnvSecret(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return text.err().wrap("read " + path + " failed");
  if (holdsSecret(*text)) return success();

  // O_APPEND puts only the new text at the end, leaving existing settings untouched.
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return error{"open " + path + ": " + errnoText(errno)}.wrap("open " + path + " failed");
  struct stat before {};
  // This is the size undo truncates back to; if fstat failed, undo can only report the error.
  bool sized = ::fstat(fd.get(), &before) == 0;
  auto undo = [&](const error& e, std::string_view what) {
    // Back to the size it had: the file never keeps a torn line (half a secret would be taken
    // for a set one, and a short key for the real key).
    if (sized && ::ftruncate(fd.get(), before.st_size) != 0) {
      // Nothing more can be done; the write's error is the one to report.
    }
    return e.wrap(std::string(what) + " " + path + " failed");
  };
  // Without this, a last line lacking a line feed would run into the key: "PORT=1" becomes
  // "PORT=1\nJWT_SECRET=...\n".
  if (!text->empty() && text->back() != '\n') {
    if (auto w = writeAll(fd.get(), "\n", path); !w) return undo(w.err(), "append newline to");
  }
  std::string line = std::string(secretKey) + randomHex(32) + "\n";
  if (auto w = writeAll(fd.get(), line, path); !w) return undo(w.err(), "append JWT_SECRET to");
  // Synced so the appended secret is on disk before success is returned.
  if (::fsync(fd.get()) != 0) return undo(error{"sync " + path + ": " + errnoText(errno)}, "append JWT_SECRET to");
  return success();  // closing: its error is of no use once the data is synced
}

}  // namespace corvane
