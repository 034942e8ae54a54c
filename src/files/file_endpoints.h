// The file view ("/file") and the download ("/download"): a file the user may read, chosen by
// its absolute path, sent inline by its type or as an attachment under a cleaned name. The
// content is read as the user (user_file_reader.h). Handlers on the connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "auth/session_data.h"
#include "server/http_exchange.h"

namespace corvane {

// An extension (dot included, lower case) and the Content-Type a view sends for it.
struct contentTypeRow {
  std::string_view extension;
  std::string_view contentType;
};
using contentTypeTable = std::span<const contentTypeRow>;

// Images, Markdown, JSON, JSON lines, and zip archives (sent as attachments).
extern const contentTypeTable fileContentTypes;

// The policy of every reply that carries a user's file: whatever the file holds (an SVG with a
// script, HTML in a .md) runs nowhere near the terminal's origin.
inline constexpr std::string_view servedFilePolicy = "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'";

// The "path" parameter when it is absolute and holds no NUL.
std::optional<std::string> requestedFilePath(const httpRequest& request);
// The extension of a path's last element, letters lowered, dot included; "" when it has no dot.
std::string pathExtension(std::string_view path);

// Serves the file named by "path" when its extension is in table, inline with the table's
// type; with zipAttachment, a ".zip" goes as an attachment.
asio::awaitable<void> serveAllowedFile(httpExchange& exchange, const sessionData& who, contentTypeTable table,
                                       bool zipAttachment);

asio::awaitable<void> serveFileHandler(httpExchange& exchange, const sessionData& who);
asio::awaitable<void> downloadHandler(httpExchange& exchange, const sessionData& who);

}  // namespace corvane
