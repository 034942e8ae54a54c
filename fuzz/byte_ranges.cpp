// The Range header against a body size: every range it gives lies inside the body and is not empty.
// The first input byte picks the body size (small sizes, 0 and the largest ones), the rest is the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <variant>

#include "server/byte_ranges.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint64_t body = data[0] < 0xF0 ? data[0] : std::numeric_limits<std::uint64_t>::max() - (data[0] - 0xF0);
  std::string_view header(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = parseByteRanges(header, body);
  if (auto* ranges = std::get_if<std::vector<byteRange>>(&parsed)) {
    for (const auto& r : *ranges) {
      if (r.length == 0 || r.start >= body || r.length > body - r.start) std::abort();
    }
  } else if (std::get<rangeError>(parsed).text.empty()) {
    std::abort();
  }
  return 0;
}
