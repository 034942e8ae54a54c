// The top level of one JSON text, for decoders that read a few named fields (client messages of
// the terminal, small request bodies): the kind of the value and, for an object, its members in
// document order, duplicates included. Nested values are only classified.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class jsonKind { null, boolean, number, string, array, object };

struct jsonMember {
  std::string key;
  jsonKind kind;
  std::string text;  // a string's value, or a number exactly as written
};

struct jsonTopLevel {
  jsonKind kind;
  std::vector<jsonMember> members;  // only for an object
};

// nullopt unless text holds one JSON value; after it only white space may follow, or anything
// when trailingAllowed. Bytes that are not UTF-8 inside strings are kept as they are.
std::optional<jsonTopLevel> readJsonTopLevel(std::string_view text, bool trailingAllowed);

// A key names a field when spelled exactly so, or with letters in another case.
bool jsonKeyMatches(std::string_view key, std::string_view field);

}  // namespace corvane
