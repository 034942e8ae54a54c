// Small text helpers shared by the parsers: trimming, hex digits and percent-encoding. Pure
// functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Spaces and tabs trimmed from both ends: the optional white space around HTTP header values,
// cookie pairs and list items.
std::string_view trimBlanks(std::string_view s);

// Every ASCII white space character (space, \t, \n, \v, \f, \r) trimmed from both ends: the
// output of a command.
std::string_view trimSpace(std::string_view s);

inline constexpr char lowerHexDigits[] = "0123456789abcdef";
inline constexpr char upperHexDigits[] = "0123456789ABCDEF";

// The value of one hex digit of either case; -1 when c is none.
int hexValue(char c);

// Every byte as %XX (upper-case hex) except the unreserved characters of RFC 3986 and those of
// alsoKept.
std::string percentEncode(std::string_view text, std::string_view alsoKept = {});

// b as two hex digits.
inline void appendHexByte(std::string& out, unsigned char b, const char (&digits)[17] = lowerHexDigits) {
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 0xF]);
}

}  // namespace corvane
