#include "files/upload_endpoint.h"

#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <variant>

#include "base/json_writer.h"
#include "base/settings.h"
#include "files/upload_name.h"
#include "files/upload_writer.h"
#include "process/user_command.h"
#include "server/replies.h"

namespace corvane {

namespace {

// The body's stated length; none for a chunked body.
std::optional<std::uint64_t> statedLength(const httpRequest& request) {
  auto value = request.header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

void refuse(httpExchange& ex, const uploadRefusal& refusal) { plainError(ex.reply, refusal.status, refusal.message); }

}  // namespace

asio::awaitable<void> uploadHandler(httpExchange& ex, const sessionData& who, paneDirectoryLookup paneDirectory) {
  if (ex.request.method != "POST") {
    methodNotAllowed(ex.reply);
    co_return;
  }
  std::string session = ex.request.queryParam("session").value_or("");
  if (!validSessionName(session)) {
    plainError(ex.reply, 400, "invalid session");
    co_return;
  }
  auto name = cleanUploadName(ex.request.queryParam("name").value_or(""));
  if (!name) {
    plainError(ex.reply, 400, "invalid name");
    co_return;
  }
  // Where the shell is; a session without a pane (or a tmux that fails) sends the file home.
  std::string dir;
  if (auto found = co_await paneDirectory(who, session); found && found->starts_with("/")) dir = std::move(*found);
  if (dir.empty()) dir = workingDir(who, currentSettings().tempDir);

  auto started = co_await uploadWriter::start(who, dir, splitUploadName(*name), statedLength(ex.request));
  if (auto* refusal = std::get_if<uploadRefusal>(&started)) {
    refuse(ex, *refusal);
    co_return;
  }
  uploadWriter& writer = std::get<uploadWriter>(started);

  // No size limit of our own: the disk's free space is the limit (the child refuses a stated
  // length beyond it at once, and a chunked body meets ENOSPC).
  std::string piece;
  std::optional<error> stopped;  // the child took no more
  for (;;) {
    piece.clear();
    auto more = co_await ex.readBodyPart(piece, std::numeric_limits<std::size_t>::max());
    if (!more) {
      // The client went away or stopped sending: no partial file stays behind.
      co_await writer.discard();
      plainError(ex.reply, 400, "upload failed: " + more.err().text);
      co_return;
    }
    if (!piece.empty()) {
      if (auto wrote = co_await writer.write(piece); !wrote) {
        stopped = wrote.err();
        break;
      }
    }
    if (!*more) break;
  }
  if (stopped && !stopped->text.ends_with(": " + errnoText(EPIPE))) {
    // A child that takes nothing for so long (a hung file system) gets no end of input that
    // would pass for the end of the body.
    co_await writer.discard();
    plainError(ex.reply, 500, "upload failed: " + stopped->text);
    co_return;
  }
  auto outcome = co_await writer.finish();
  if (auto* refusal = std::get_if<uploadRefusal>(&outcome)) {
    refuse(ex, *refusal);
    co_return;
  }
  if (stopped) {
    // Ended well without taking every byte: no program of ours does that.
    plainError(ex.reply, 500, "upload failed: " + stopped->text);
    co_return;
  }
  jsonResponse(ex.reply, R"({"path":)" + jsonString(std::get<std::string>(outcome)) + "}");
}

}  // namespace corvane
