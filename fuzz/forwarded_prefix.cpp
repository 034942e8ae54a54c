// The mount prefix a local proxy names: whatever it accepts is a path of plain segments that can
// stand in front of a redirect target, and what goes through a reply's header stays one header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/forwarded.h"
#include "server/replies.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  httpRequest req;
  req.method = "GET";
  req.peer = "127.0.0.1:5000";
  req.headers.push_back({"X-Forwarded-Prefix", std::string(text)});
  std::string prefix = forwardedPrefix(req);
  if (prefix.empty() != !validForwardedPrefix(text)) std::abort();
  if (prefix.empty()) return 0;
  if (prefix.size() > 100 || prefix[0] != '/' || prefix.back() == '/') std::abort();
  std::string segmented = prefix + "/";
  if (segmented.find("//") != std::string::npos || segmented.find("/./") != std::string::npos ||
      segmented.find("/../") != std::string::npos)
    std::abort();
  for (char c : prefix)
    if (c < 0x21 || c > 0x7e || c == '%' || c == '?' || c == '#' || c == '\\') std::abort();
  req.redirectPrefix = prefix;
  httpReply reply;
  redirect(req, reply, "/login?error=1");
  if (reply.get("Location").value_or("") != prefix + "/login?error=1") std::abort();
  return 0;
}
