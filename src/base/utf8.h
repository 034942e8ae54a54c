// Decoding one UTF-8 character the strict way (shortest form only, no surrogates, nothing
// above U+10FFFF). Shared by the JSON writer, the log quoting and the terminal output decoder,
// so that all three agree on what counts as invalid. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

struct utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: the byte at that position starts no valid character
};

// What a lead byte asks for: the character's length (0: the byte starts nothing) and the
// range its second byte must lie in, which is what rules out overlong forms, surrogates and
// values above U+10FFFF.
struct utf8Lead {
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

inline utf8Lead utf8LeadOf(unsigned char b0) {
  if (b0 < 0x80) return {1};
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    utf8Lead l{3};
    if (b0 == 0xE0) l.lo = 0xA0;
    if (b0 == 0xED) l.hi = 0x9F;
    return l;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    utf8Lead l{4};
    if (b0 == 0xF0) l.lo = 0x90;
    if (b0 == 0xF4) l.hi = 0x8F;
    return l;
  }
  return {};
}

// Decodes the character that starts at s[i] (i < s.size()).
inline utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const utf8Lead lead = utf8LeadOf(b0);
  const std::size_t need = lead.need;
  if (need == 0 || left < need) return {};
  if (p[1] < lead.lo || p[1] > lead.hi) return {};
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

}  // namespace corvane
