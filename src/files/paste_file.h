// The file a pasted image becomes, in the server's temporary directory. It is created under a
// name of its own, mode 0600 (a screenshot often shows a secret, and the directory is shared
// with every local account), with O_CREAT|O_EXCL|O_NOFOLLOW (nothing a user placed there beforehand is
// followed or reused), written while the request arrives, handed to the user with fchown on
// the descriptor, and only then given its final name, which it never takes from another file.
// A file that is not handed over is removed: a partial image is no result. One per request,
// on the connection's strand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace corvane {

class pasteFile {
 public:
  // A new, empty file in dir (a clean path: see pasteDirectory) named after the random part.
  static result<pasteFile> create(const std::string& dir, const std::string& randomPart);

  pasteFile(pasteFile&& other) noexcept;
  pasteFile& operator=(pasteFile&&) = delete;
  ~pasteFile();

  status write(std::string_view bytes);
  // Empties the file again.
  status restart();
  // Gives the file to uid and gid (fchown). Failure: "fchown PATH: reason".
  status handOver(std::uint32_t uid, std::uint32_t gid, const std::string& finalPath);
  // Renames it to finalName in the same directory, never replacing a file there; from then
  // on it is the user's and stays.
  status keepAs(const std::string& finalName);
  // Removes the file now (the destructor would too).
  void discard();

 private:
  pasteFile(unique_fd dir, unique_fd file, std::string name) : dir_(std::move(dir)), file_(std::move(file)), name_(std::move(name)) {}

  unique_fd dir_;
  unique_fd file_;
  std::string name_;  // in dir_, while the file is still the server's
  bool kept_ = false;
};

// Where a pasted image goes: dir and name joined and cleaned.
std::string pastePath(std::string_view dir, std::string_view name);
// The directory pasted images go to: TMPDIR (or "/tmp" when empty) cleaned as text, ".."
// included, so that the file is made where pastePath says it is.
std::string pasteDirectory(std::string_view tmpdir);

}  // namespace corvane
