#include "files/image_endpoints.h"

#include <optional>
#include <string>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/random.h"
#include "base/settings.h"
#include "files/mime_registry.h"
#include "files/paste_file.h"
#include "files/paste_request.h"
#include "server/replies.h"

namespace corvane {

namespace {

constexpr contentTypeRow imageRows[] = {
    {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},   {".gif", "image/gif"},
    {".webp", "image/webp"}, {".bmp", "image/bmp"},  {".svg", "image/svg+xml"}, {".tiff", "image/tiff"},
    {".tif", "image/tiff"}, {".avif", "image/avif"},
};

}  // namespace

const contentTypeTable imageContentTypes = imageRows;

asio::awaitable<void> serveImageHandler(httpExchange& ex, const sessionData& who) {
  co_await serveAllowedFile(ex, who, imageContentTypes, false);
}

asio::awaitable<void> pasteImageHandler(httpExchange& ex, const sessionData& who) {
  if (ex.request.method != "POST") {
    methodNotAllowed(ex.reply);
    co_return;
  }
  const std::string dir = pasteDirectory(currentSettings().tempDir);
  const std::string random = randomHex(16);

  // The body is decoded as it arrives and the image goes to the file at once: no more than a
  // read's worth of either is held. Whether the request was good is known only at its end, so
  // a failed write is remembered and answered only when nothing speaks against the request.
  pasteRequestDecoder decoder;
  std::optional<pasteFile> file;
  std::optional<error> writeFailure;
  auto store = [&](std::string_view bytes) {
    if (writeFailure) return;
    if (!file) {
      auto made = pasteFile::create(dir, random);
      if (!made) {
        writeFailure = made.err();
        return;
      }
      file.emplace(std::move(*made));
    }
    if (auto wrote = file->write(bytes); !wrote) writeFailure = wrote.err();
  };
  auto drain = [&] {
    if (decoder.restarted() && file && !writeFailure) {
      if (auto emptied = file->restart(); !emptied) writeFailure = emptied.err();
    }
    std::string bytes = decoder.takeImage();
    if (!bytes.empty()) store(bytes);
  };

  std::string piece;
  for (;;) {
    piece.clear();
    auto more = co_await ex.readBodyPart(piece, pasteBodyLimit);
    if (!more) {
      // Too large (the connection closes after the reply) or broken off.
      plainError(ex.reply, 400, "invalid request");
      co_return;
    }
    bool wanted = decoder.feed(piece);
    drain();
    if (!wanted) break;
    if (!*more) {
      decoder.finish();
      drain();
      break;
    }
  }

  switch (decoder.outcome()) {
    case pasteRequestDecoder::verdict::invalidRequest: plainError(ex.reply, 400, "invalid request"); co_return;
    case pasteRequestDecoder::verdict::invalidImage: plainError(ex.reply, 400, "invalid image"); co_return;
    case pasteRequestDecoder::verdict::image: break;
  }
  if (!file) store({});  // an image of no bytes is still a file
  if (writeFailure) {
    plainError(ex.reply, 500, "write failed");
    co_return;
  }
  const std::string name = "corvane_paste_" + random + pasteExtension(decoder.type());
  const std::string path = pastePath(dir, name);
  if (auto handed = file->handOver(who.UID, who.GID, path); !handed) {
    file->discard();
    logf("paste image chown failed user={} path={} err={}", who.Username, path, handed.err().text);
    plainError(ex.reply, 500, "chown failed");
    co_return;
  }
  if (auto kept = file->keepAs(name); !kept) {
    plainError(ex.reply, 500, "write failed");
    co_return;
  }
  jsonResponse(ex.reply, R"({"path":)" + jsonString(path) + "}");
}

}  // namespace corvane
