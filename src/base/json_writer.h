// Compact JSON output with the escapes the pages rely on: "<", ">" and "&" as \u003c, \u003e
// and \u0026, U+2028 and U+2029 as \u2028 and \u2029, control characters as \n, \r, \t, \b,
// \f or \u00XX, and every byte that is not valid UTF-8 as \ufffd (one per byte).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Appends s as a JSON string literal (with its quotes) to out.
void appendJsonString(std::string& out, std::string_view s);
std::string jsonString(std::string_view s);

// ["a","b"]; an empty list is [].
std::string jsonStringArray(const std::vector<std::string>& items);

}  // namespace corvane
