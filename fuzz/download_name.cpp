// Download names: a cleaned name holds no NUL, CR, LF or double quote and is valid UTF-8; the
// Content-Disposition value is printable ASCII (nothing can end the header or the quoted name
// early); the encoded form decodes back to the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "files/download_name.h"
#include "server/url.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string clean = sanitizeDownloadName(text);
  if (clean.find_first_of(std::string_view("\0\r\n\"", 4)) != std::string::npos) std::abort();
  for (std::size_t i = 0; i < clean.size();) {
    auto ch = decodeUtf8(clean, i);
    if (ch.length == 0) std::abort();
    i += ch.length;
  }
  std::string value = contentDispositionAttachment(text);
  for (char c : value)
    if (c < 32 || c > 126) std::abort();
  // The quoted plain name ends at its closing quote, and nothing of the name is past it.
  std::string_view v = value;
  std::string_view head = "attachment; filename=\"";
  if (!v.starts_with(head)) std::abort();
  std::size_t close = v.find('"', head.size());
  if (close == std::string_view::npos || !v.substr(close).starts_with("\"; filename*=UTF-8''")) std::abort();
  std::string encoded(v.substr(close + 20));
  if (decodePath(encoded) != std::string(text)) std::abort();
  if (encoded != urlPathEscape(text)) std::abort();
  return 0;
}
