/*
 * Validates a WebSocket upgrade request and computes its accept value. The checks run in a fixed
 * order (Connection, Upgrade, method, version, key), so the first failure decides the status and
 * message; on success the key is hashed with SHA-1 and Base64 encoded.
 */
#include "server/websocket_handshake.h"

#include <openssl/sha.h>

#include "base/base64.h"

namespace corvane {

// Every header with the name is searched, so a token in a second Connection line still counts;
// each comma-separated item is trimmed of spaces and tabs and compared ignoring case, so
// "keep-alive, Upgrade" matches "upgrade".
bool headerHasToken(const httpRequest& req, std::string_view name, std::string_view token) {
  for (const auto& h : req.headers) {
    if (!equalsIgnoreCase(h.name, name)) continue;
    std::string_view v = h.value;
    while (!v.empty()) {
      std::size_t comma = v.find(',');
      std::string_view item = v.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (equalsIgnoreCase(item, token)) return true;
      // The last item has no comma after it, so the loop stops instead of removing past the end.
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::variant<std::string, handshakeRefusal> checkWebSocketHandshake(const httpRequest& req) {
  const std::string notWs = "websocket: the client is not using the websocket protocol: ";
  if (!headerHasToken(req, "Connection", "upgrade"))
    return handshakeRefusal{400, notWs + "'upgrade' token not found in 'Connection' header"};
  if (!headerHasToken(req, "Upgrade", "websocket"))
    return handshakeRefusal{400, notWs + "'websocket' token not found in 'Upgrade' header"};
  // The method is checked after the upgrade headers, so a POST carrying them gets 405 while a POST
  // without them gets 400.
  if (req.method != "GET") return handshakeRefusal{405, notWs + "request method is not GET"};
  if (!headerHasToken(req, "Sec-Websocket-Version", "13"))
    return handshakeRefusal{400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
  auto key = req.header("Sec-Websocket-Key");
  auto decoded = key ? base64Decode(*key) : std::nullopt;
  // A missing key, one that is not Base64, and one that decodes to anything but 16 bytes all fail
  // the same way.
  if (!decoded || decoded->size() != 16)
    return handshakeRefusal{
        400, "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in length"};
  // The key text as sent, not its decoded bytes, is joined with the protocol's fixed GUID before
  // hashing.
  std::string input(*key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The 20-byte SHA-1 digest becomes a 28-character Base64 string.
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace corvane
