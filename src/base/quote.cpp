/*
 * Turns arbitrary bytes into a double-quoted literal for log lines. Each valid UTF-8 character is
 * either copied as it is or replaced by an escape, and each byte that starts no valid character
 * becomes \xNN on its own. printable decides between copying and escaping by a binary search of
 * the sorted hidden ranges.
 */
#include "base/quote.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"
#include "base/text.h"

namespace corvane {

namespace {

struct codeRange {
  char32_t first;
  char32_t last;
};

// Code points above ASCII that are not shown as they are in a log line: controls, format
// characters (bidirectional overrides included), separators other than the ASCII space, private
// use and noncharacters. Sorted, not overlapping.
constexpr codeRange hidden[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};

bool printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  // upper_bound finds the first range starting above cp, so the range just before it is the only
  // one that can hold cp. U+00AD lands on {0x00AD, 0x00AD} and is hidden; U+00E9 lands on the same
  // range but lies past its end, so it is printable.
  auto it = std::upper_bound(std::begin(hidden), std::end(hidden), cp,
                             [](char32_t v, const codeRange& r) { return v < r.first; });
  if (it == std::begin(hidden)) return true;
  return cp > std::prev(it)->last;
}

void appendHex(std::string& out, char32_t v, int digits) {
  // Emits the low digits*4 bits, most significant digit first: v 0x1b with 2 digits gives "1b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(lowerHexDigits[(v >> shift) & 0xF]);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    utf8Char ch = decodeUtf8(s, i);
    // Decoding restarts at the very next byte, so a valid character right after a bad byte is
    // still kept.
    if (ch.length == 0) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t cp = ch.codePoint;
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (printable(cp)) {
      out.append(s.data() + i, ch.length);
    } else {
      switch (cp) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (cp < 0x80) {
            out.append("\\x");
            appendHex(out, cp, 2);
          } else if (cp < 0x10000) {
            out.append("\\u");
            appendHex(out, cp, 4);
          } else {
            out.append("\\U");
            appendHex(out, cp, 8);
          }
      }
    }
    i += ch.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane
