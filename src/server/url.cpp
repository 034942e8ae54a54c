/*
 * Percent-decodes paths and query strings. A single unescape loop serves both, differing only in
 * whether "+" means a space. Query parsing splits on "&", skips empty pieces and decodes each key
 * and value; the strict form fails at the first bad piece, the lenient form drops bad pieces and
 * keeps the rest.
 */
#include "server/url.h"

#include "base/quote.h"
#include "base/text.h"

namespace corvane {

namespace {

// Decodes %XX escapes, and "+" as a space when plusIsSpace. On a malformed escape, returns
// nullopt and stores the offending text ("%", then at most two more characters) in bad.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace, std::string_view* bad) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Bounds are checked before each hex digit is read: for "%4" at the end, lo is -1 and "%4"
      // is reported as bad.
      int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (bad) *bad = s.substr(i, 3);
        return std::nullopt;
      }
      // "%2F" gives 2*16+15 = 47, the byte '/'. Decoded bytes are not read again, so "%25" yields
      // a literal '%'.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two hex digits; the loop's ++i then moves past the last of them.
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Parses one piece between "&" separators; a piece is never empty here.
result<queryPair> parsePiece(std::string_view piece) {
  // A raw ';' anywhere fails the piece; an escaped "%3B" is decoded later and passes.
  if (piece.find(';') != std::string_view::npos) return error{"invalid semicolon separator in query"};
  std::string_view rawKey = piece, rawValue;
  // The split is at the first '=' only, so "a=b=c" gives key "a" and value "b=c"; a piece without
  // '=' gets an empty value.
  if (auto eq = piece.find('='); eq != std::string_view::npos) {
    rawKey = piece.substr(0, eq);
    rawValue = piece.substr(eq + 1);
  }
  std::string_view bad;
  auto key = unescape(rawKey, true, &bad);
  if (!key) return error{"invalid URL escape " + quote(bad)};
  auto value = unescape(rawValue, true, &bad);
  if (!value) return error{"invalid URL escape " + quote(bad)};
  return queryPair{std::move(*key), std::move(*value)};
}

// Calls f(piece) for every non-empty piece between "&" separators.
template <class F>
void forEachPiece(std::string_view query, F&& f) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // When no '&' remains the last piece is taken and query is emptied; "a&&b" yields "a" and "b",
    // with the empty middle piece skipped.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!piece.empty()) f(piece);
  }
}

}  // namespace

std::optional<std::string> decodePath(std::string_view path) { return unescape(path, false, nullptr); }

std::optional<std::string> decodeQueryComponent(std::string_view s) { return unescape(s, true, nullptr); }

result<std::vector<queryPair>> parseQuery(std::string_view query) {
  std::vector<queryPair> pairs;
  std::optional<error> first;
  forEachPiece(query, [&](std::string_view piece) {
    // Later pieces are still visited but ignored, so the error returned is the first in order.
    if (first) return;
    auto pair = parsePiece(piece);
    if (pair.ok()) {
      pairs.push_back(std::move(pair.value()));
    } else {
      first = pair.err();
    }
  });
  if (first) return *first;
  return pairs;
}

std::vector<queryPair> parseQueryLenient(std::string_view query) {
  std::vector<queryPair> pairs;
  forEachPiece(query, [&](std::string_view piece) {
    auto pair = parsePiece(piece);
    if (pair.ok()) pairs.push_back(std::move(pair.value()));
  });
  return pairs;
}

}  // namespace corvane
