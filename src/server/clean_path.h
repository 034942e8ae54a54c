// Slash-path cleaning: repeated slashes, "." and ".." resolved lexically.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Lexical clean of a slash-separated path ("" becomes ".", a rooted path stays rooted).
std::string cleanSlashPath(std::string_view p);
// The form a request path must have: rooted, clean, a trailing slash kept.
std::string cleanRequestPath(std::string_view p);
// A path written back into a Location header: every byte outside the unreserved characters
// and "$&+,/:;=@" is %-escaped.
std::string escapePath(std::string_view p);

}  // namespace corvane
