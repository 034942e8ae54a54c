/*
 * Both handlers follow one path: set the sandboxing policy, take an absolute path from the query,
 * open the file through the user file reader, then set the type headers and stream the content.
 * The view also filters by extension against a caller's table. That lets the same code serve /file
 * with fileRows and the image view with its own table.
 */
#include "files/file_endpoints.h"

#include <algorithm>

#include "files/download_name.h"
#include "files/user_file_reader.h"
#include "server/replies.h"

namespace corvane {

namespace {

constexpr contentTypeRow fileRows[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".svg", "image/svg+xml"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".avif", "image/avif"},
    {".md", "text/plain; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".jsonl", "text/plain; charset=utf-8"},
    {".zip", "application/zip"},
};

// The name a browser saves a file under: the given name or the path's last element, cleaned.
std::string offeredName(std::string_view name) {
  std::string clean = sanitizeDownloadName(name);
  // A name that cleans down to nothing is offered as "download".
  return clean.empty() ? "download" : clean;
}

}  // namespace

const contentTypeTable fileContentTypes = fileRows;

std::optional<std::string> requestedFilePath(const httpRequest& request) {
  std::string path = request.queryParam("path").value_or("");
  // A missing parameter reads as empty and is refused like a relative path.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string pathExtension(std::string_view path) {
  std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  // "/a/B.JPG" gives ".jpg". "/a.b/c" gives "" because only the last element counts, and
  // "/x/.profile" gives ".profile".
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(last.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

asio::awaitable<void> serveAllowedFile(httpExchange& ex, const sessionData& who, contentTypeTable table,
                                       bool zipAttachment) {
  // Set before any check so that error replies carry the policy too.
  ex.reply.set("Content-Security-Policy", servedFilePolicy);
  auto path = requestedFilePath(ex.request);
  if (!path) {
    plainError(ex.reply, 400, "invalid path");
    co_return;
  }
  std::string ext = pathExtension(*path);
  auto row = std::find_if(table.begin(), table.end(), [&](const contentTypeRow& r) { return r.extension == ext; });
  // The extension is checked before the file is opened, so a refused type is never read.
  if (ext.empty() || row == table.end()) {
    plainError(ex.reply, 400, "not allowed");
    co_return;
  }
  auto reader = co_await startUserFileReader(ex, *path, "file", "not a file", who);
  // When no reader comes back, the handler stops without adding anything more to the reply.
  if (!reader) co_return;
  ex.reply.set("Content-Type", row->contentType);
  // Cleaned like a download's name: a quote or a line end in a file name cannot break the header.
  if (zipAttachment && ext == ".zip") ex.reply.set("Content-Disposition", contentDispositionAttachment(offeredName(*path)));
  co_await streamUserReadableFile(ex, std::move(*reader), *path, "file", who);
}

asio::awaitable<void> serveFileHandler(httpExchange& ex, const sessionData& who) {
  co_await serveAllowedFile(ex, who, fileContentTypes, true);
}

asio::awaitable<void> downloadHandler(httpExchange& ex, const sessionData& who) {
  ex.reply.set("Content-Security-Policy", servedFilePolicy);
  auto path = requestedFilePath(ex.request);
  if (!path) {
    plainError(ex.reply, 400, "invalid path");
    co_return;
  }
  std::string name = ex.request.queryParam("name").value_or("");
  // An explicit name parameter wins over the path's last element; either one goes through the same
  // cleaning.
  name = offeredName(name.empty() ? *path : name);
  auto reader = co_await startUserFileReader(ex, *path, "download", "not a regular file", who);
  if (!reader) co_return;
  ex.reply.set("Content-Type", "application/octet-stream");
  ex.reply.set("Content-Disposition", contentDispositionAttachment(name));
  co_await streamUserReadableFile(ex, std::move(*reader), *path, "download", who);
}

}  // namespace corvane
