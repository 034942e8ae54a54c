/*
 * Serves the embedded vendor files by exact name with a year-long immutable cache header, and
 * rewrites a page's CDN references to point at those copies.
 */
#include "server/vendor_files.h"

#include "server/embedded_files.h"
#include "server/replies.h"
#include "server/static_files.h"

namespace corvane {

void vendorHandler(const httpRequest& req, httpReply& reply, std::string_view path) {
  for (const auto& f : embeddedVendorFiles()) {
    if (f.name != path) continue;
    // Set before serveFileBytes, so the header goes out with 200, 206 and 416 replies alike.
    reply.set("Cache-Control", "public, max-age=31536000, immutable");
    serveFileBytes(req, reply, f.name, f.bytes);
    return;
  }
  notFound(reply);
}

std::string withOwnEmulator(std::string_view page, std::string_view cdnBase) {
  std::string out;
  out.reserve(page.size());
  for (;;) {
    auto at = page.find(cdnBase);
    // An empty cdnBase would match at every position without advancing, so the page is then
    // returned unchanged.
    if (at == std::string_view::npos || cdnBase.empty()) break;
    out.append(page.substr(0, at));
    out.append(ownEmulatorBase);
    page.remove_prefix(at + cdnBase.size());
  }
  out.append(page);
  return out;
}

}  // namespace corvane
