// Writing an uploaded file as its user: a child started with the user's ids (the user-command
// launcher) creates the file and copies its standard input into it, so the server never opens
// anything in a directory the user controls. The child is /bin/sh running a fixed script with
// the directory and names as its arguments (never as part of the script's text): noclobber
// (set -C) makes its creating redirection O_CREAT|O_EXCL, the next "-N" name is tried when a
// name is taken, and cat copies the bytes. The server feeds the body into a 1 MiB pipe as it
// arrives; a full pipe holds the reading of the body back.
// One writer per request, used from the connection's strand only.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/session_data.h"
#include "process/child_process.h"
#include "files/upload_name.h"

namespace corvane {

namespace asio = boost::asio;

// How the server answers an upload that could not be stored.
struct uploadRefusal {
  int status = 500;
  std::string message;
};

// The refusal for what the child wrote to its standard error: the reason is the text after the
// last ": " of its last line ("corvane-upload: 9: cannot create /x/y: Permission denied" gives
// "permission denied"); a full disk or quota gives 413, anything else 403. With nothing
// written, the exit as the launcher words it, with 500.
uploadRefusal uploadRefusalFor(std::string_view childErrors, std::string_view exitText);

// The script the child runs; its arguments are listed in upload_writer.cpp.
std::string_view uploadScript();

// How long the child may go without taking bytes, creating the file or ending.
inline constexpr auto uploadChildPatience = std::chrono::seconds(30);

class uploadWriter {
 public:
  // Starts the child, which refuses at once when length is more than the free space of dir as
  // the user sees it, and waits until it has created the file (or failed to).
  static asio::awaitable<std::variant<uploadWriter, uploadRefusal>> start(const sessionData& who, const std::string& dir,
                                                                        const uploadNameParts& parts,
                                                                        std::optional<std::uint64_t> length);

  uploadWriter(uploadWriter&&) noexcept = default;
  uploadWriter& operator=(uploadWriter&&) = delete;
  ~uploadWriter() = default;  // a child still running is killed and reaped (childProcess)

  // The created file's absolute path.
  const std::string& path() const { return path_; }

  // Hands bytes to the child, waiting while its pipe is full. An error once the child takes no
  // more (it failed: finish() says why) or after uploadChildPatience without progress.
  asio::awaitable<status> write(std::string_view bytes);

  // The end of the body: the child's verdict, the path on success. A failed child has removed
  // what it wrote.
  asio::awaitable<std::variant<std::string, uploadRefusal>> finish();

  // The body stopped short: the child removes the partial file and ends.
  asio::awaitable<void> discard();

 private:
  uploadWriter(childProcess child, asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
               asio::posix::stream_descriptor errors);
  // Takes standard error to its end (a little of it is kept) and waits for the child; a child
  // that does not end in time is killed.
  asio::awaitable<std::pair<std::string, status>> collect();
  asio::awaitable<uploadRefusal> refusal();

  childProcess child_;
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor errors_;
  std::string path_;
};

}  // namespace corvane
