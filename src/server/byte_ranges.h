// The Range request header ("bytes=0-4,10-,-3") against a body of a known size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

struct byteRange {
  std::uint64_t start;
  std::uint64_t length;
};

struct rangeError {
  bool noOverlap;    // every range starts past the end: 416 with "bytes */size"
  std::string text;  // "invalid range" or "invalid range: failed to overlap"
};

// An empty header gives no ranges (the whole body).
std::variant<std::vector<byteRange>, rangeError> parseByteRanges(std::string_view header, std::uint64_t size);

}  // namespace corvane
