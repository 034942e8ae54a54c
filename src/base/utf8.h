// Decoding one UTF-8 character the strict way (shortest form only, no surrogates, nothing
// above U+10FFFF). Shared by the JSON writer, the log quoting and the terminal output decoder,
// so that all three agree on what counts as invalid. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

struct utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: the byte at that position starts no valid character
};

// Decodes the character that starts at s[i] (i < s.size()).
inline utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // The allowed range of the second byte depends on the lead byte; this is what rules out
  // overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  if (left < need) return {};
  if (p[1] < lo || p[1] > hi) return {};
  char32_t cp;
  if (need == 2) {
    cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
  } else if (need == 3) {
    if ((p[2] & 0xC0) != 0x80) return {};
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  } else {
    if ((p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return {};
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return {cp, need};
}
