/*
 * Parses a Range header into start and length pairs clipped to the body size. A syntax fault
 * anywhere rejects the whole header. Ranges that start at or past the end are dropped, and give
 * the no-overlap error only when no other range remains.
 */
#include "server/byte_ranges.h"

#include <charconv>

#include "base/text.h"

namespace corvane {

namespace {

// The whole string must be consumed, so "5x" fails. A value too big for 64 bits also fails,
// because from_chars reports it as out of range.
bool parseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::variant<std::vector<byteRange>, rangeError> parseByteRanges(std::string_view header, std::uint64_t size) {
  const rangeError invalid{false, "invalid range"};
  std::vector<byteRange> ranges;
  if (header.empty()) return ranges;
  if (!header.starts_with("bytes=")) return invalid;
  header.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    auto comma = header.find(',');
    std::string_view ra = trimBlanks(header.substr(0, comma));
    // Empty elements, as in "bytes=0-1,,5-", are skipped, not rejected.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return invalid;
      std::string_view first = trimBlanks(ra.substr(0, dash)), last = trimBlanks(ra.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      if (first.empty()) {
        // A suffix: the last N bytes. N = 0 asks for nothing and cannot be satisfied.
        if (!parseNumber(last, b)) return invalid;
        if (b == 0) {
          noOverlap = true;
        } else {
          // A suffix longer than the body takes all of it: "-500" on a 100-byte body gives {0,
          // 100}.
          if (b > size) b = size;
          if (size == 0) noOverlap = true;
          else ranges.push_back({size - b, b});
        }
      } else {
        if (!parseNumber(first, a)) return invalid;
        if (a >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          ranges.push_back({a, size - a});
        } else {
          if (!parseNumber(last, b) || a > b) return invalid;
          // The end is clipped to the last byte: "0-999" on a 10-byte body gives {0, 10}.
          if (b >= size) b = size - 1;
          ranges.push_back({a, b - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // With size 10, "bytes=20-" fails to overlap, but "bytes=20-,0-1" returns {0, 2}.
  if (noOverlap && ranges.empty()) return rangeError{true, "invalid range: failed to overlap"};
  return ranges;
}

}  // namespace corvane
