// base64 and base64url decoders: any text either fails or decodes to bytes that encode back to
// the same text (the decoders are strict, so there is only one spelling of each byte string).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64Decode(text)) {
    if (base64Encode(*bytes) != text) std::abort();
  }
  if (auto bytes = base64UrlDecode(text)) {
    if (base64UrlEncode(*bytes) != text) std::abort();
  }
  if (auto bytes = base64DecodeIgnoringLineBreaks(text)) {
    std::string flat;
    for (char c : text)
      if (c != '\r' && c != '\n') flat += c;
    if (base64Encode(*bytes) != flat) std::abort();
  }
  // Any bytes survive the round trip through both alphabets.
  if (base64Decode(base64Encode(text)) != text || base64UrlDecode(base64UrlEncode(text)) != text) std::abort();
  return 0;
}
