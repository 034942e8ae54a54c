/*
 * Stateless string helpers; the trimming functions return views into the caller's text, so each
 * result lives only as long as that text.
 */
#include "base/text.h"

namespace corvane {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = s.find_first_not_of(space);
  // An input that is empty or holds nothing but white space gives an empty view.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

int hexValue(char c) {
  // For example 'b' gives 11 and 'g' gives -1.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentEncode(std::string_view text, std::string_view alsoKept) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || alsoKept.find(c) != std::string_view::npos;
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The bytes of a UTF-8 character are encoded one by one: "é" becomes %C3%A9 and a space
      // becomes %20.
      appendHexByte(out, static_cast<unsigned char>(c), upperHexDigits);
    }
  }
  return out;
}

}  // namespace corvane
