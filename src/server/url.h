// Percent-decoding of paths and query strings, with the error rules of a strict form parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane {

struct queryPair {
  std::string key;
  std::string value;
};

// %XX escapes decoded ("+" stays "+"); nullopt for a malformed escape.
std::optional<std::string> decodePath(std::string_view path);
// "+" is a space and %XX a byte; nullopt for a malformed escape.
std::optional<std::string> decodeQueryComponent(std::string_view s);
// Pairs split at "&", key and value at the first "="; empty pieces are skipped. A malformed
// escape or a ";" separator fails the whole string ("invalid URL escape \"%zz\"",
// "invalid semicolon separator in query").
result<std::vector<queryPair>> parseQuery(std::string_view query);
// The same, keeping the well-formed pairs and skipping the others.
std::vector<queryPair> parseQueryLenient(std::string_view query);

}  // namespace corvane
