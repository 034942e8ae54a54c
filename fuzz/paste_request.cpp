// The paste body decoder: the verdict, the type and the image bytes do not depend on how the
// body is cut into pieces (the first byte of the input picks the cut), and an image is exactly
// the base64 decoding of a data member.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/unit/files/paste_feed.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t step = 1 + data[0] % 16;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  decodedPaste whole = decodeInPieces(body, body.size() + 1);
  decodedPaste cut = decodeInPieces(body, step);
  if (whole.outcome != cut.outcome) std::abort();
  if (whole.outcome == pasteRequestDecoder::verdict::image) {
    if (whole.image != cut.image || whole.type != cut.type) std::abort();
    if (!whole.type.starts_with("image/")) std::abort();
  }
  return 0;
}
