// The image paste ("/paste-image": an image from the browser becomes a file the user owns, and
// its path comes back) and the image view ("/img": an image file the user may read, shown
// inline). Handlers on the connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>

#include "auth/session_data.h"
#include "files/file_endpoints.h"
#include "server/http_exchange.h"

namespace corvane {

// The image types of the view.
extern const contentTypeTable imageContentTypes;

// The most a paste request's body may hold: a 100 MiB image in base64 fits.
inline constexpr std::size_t pasteBodyLimit = 150 * 1024 * 1024;

asio::awaitable<void> pasteImageHandler(httpExchange& exchange, const sessionData& who);
asio::awaitable<void> serveImageHandler(httpExchange& exchange, const sessionData& who);

}  // namespace corvane
