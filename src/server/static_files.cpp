#include "server/static_files.h"

#include <string>

#include "base/random.h"
#include "server/byte_ranges.h"
#include "server/clean_path.h"
#include "server/embedded_files.h"
#include "server/replies.h"

namespace corvane {

namespace {
// More parts than this get the whole file (as Apache's MaxRanges): thousands of tiny ranges
// would cost a large multipart reply and the I/O thread's time.
constexpr std::size_t maxRanges = 200;
}  // namespace

std::optional<std::string_view> embeddedFileBytes(std::string_view name) {
  for (const auto& f : embeddedPublicFiles())
    if (f.name == name) return f.bytes;
  return std::nullopt;
}

std::string_view contentTypeFor(std::string_view name, std::string_view bytes) {
  struct entry {
    std::string_view ext, type;
  };
  static constexpr entry table[] = {
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
  };
  for (const auto& e : table)
    if (name.ends_with(e.ext)) return e.type;
  // Unknown extension: text when the first bytes hold no binary control bytes.
  for (unsigned char c : bytes.substr(0, 512))
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

void pageHandler(httpReply& reply, std::string_view pageName) {
  auto bytes = embeddedFileBytes(pageName);
  if (!bytes) {
    plainError(reply, 404, "not found");
    return;
  }
  pageBytes(reply, *bytes);
}

void pageBytes(httpReply& reply, std::string_view html) {
  reply.status = 200;
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.body.assign(html);
}

void staticHandler(const httpRequest& req, httpReply& reply) {
  if (req.path.ends_with("/index.html")) {
    // The directory form of an index page; the query goes along.
    reply.status = 301;
    reply.set("Location", req.rawQuery.empty() ? std::string("./") : "./?" + req.rawQuery);
    return;
  }
  std::string name = cleanSlashPath(req.path);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty() || name == "." || name == "terminal.html" || name == "login.html") return notFound(reply);
  auto found = embeddedFileBytes(name);
  if (!found) return notFound(reply);
  serveFileBytes(req, reply, name, *found);
}

void serveFileBytes(const httpRequest& req, httpReply& reply, std::string_view name, std::string_view bytes) {
  std::string_view type = contentTypeFor(name, bytes);
  reply.set("Accept-Ranges", "bytes");

  // If-Range cannot match (no validators are sent), so it always asks for the whole file.
  auto rangeHeader = req.header("Range");
  if (!rangeHeader || req.header("If-Range")) {
    reply.status = 200;
    reply.set("Content-Type", type);
    reply.body.assign(bytes);
    return;
  }
  auto parsed = parseByteRanges(*rangeHeader, bytes.size());
  if (auto* err = std::get_if<rangeError>(&parsed)) {
    if (err->noOverlap) reply.set("Content-Range", "bytes */" + std::to_string(bytes.size()));
    return plainError(reply, 416, err->text);
  }
  auto& ranges = std::get<std::vector<byteRange>>(parsed);
  std::uint64_t total = 0;
  for (const auto& r : ranges) total += r.length;
  if (ranges.empty() || ranges.size() > maxRanges || total > bytes.size()) {
    // Ranges that add up to more than the file are answered with the whole file.
    reply.status = 200;
    reply.set("Content-Type", type);
    reply.body.assign(bytes);
    return;
  }
  auto contentRange = [&](const byteRange& r) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(bytes.size());
  };
  reply.status = 206;
  if (ranges.size() == 1) {
    reply.set("Content-Type", type);
    reply.set("Content-Range", contentRange(ranges[0]));
    reply.body.assign(bytes.substr(ranges[0].start, ranges[0].length));
    return;
  }
  std::string boundary = randomHex(30);
  reply.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::string body;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    body += (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
    body += "Content-Range: " + contentRange(ranges[i]) + "\r\n";
    body += "Content-Type: " + std::string(type) + "\r\n\r\n";
    body.append(bytes.substr(ranges[i].start, ranges[i].length));
  }
  body += "\r\n--" + boundary + "--\r\n";
  reply.body = std::move(body);
}

}  // namespace corvane
