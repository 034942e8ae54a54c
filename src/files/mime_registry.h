// The host's MIME registry as the image paste needs it: the extensions registered for a type.
// It starts from a built-in table and is extended from the shared MIME database (globs2) or,
// without one, from the mime.types files. The readers are pure functions over a file's text;
// the process-wide registry is loaded once, on first use, and only read afterwards (any thread).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class mimeRegistry {
 public:
  // The built-in table alone.
  mimeRegistry();

  // Lines of weight, type and pattern separated by colons; only "*.ext" patterns with no
  // further wildcard count, and an extension already known is skipped.
  void addGlobs2(std::string_view text);
  // Lines of a type followed by its extensions; "#" starts a comment. Every extension listed
  // is added to its type.
  void addMimeTypes(std::string_view text);

  // The first extension in byte order registered for the bare type of mediaType (parameters
  // dropped, letters lowered), dot included; nullopt when none is or the type does not parse.
  std::optional<std::string> firstExtension(std::string_view mediaType) const;

 private:
  void add(std::string_view extension, std::string_view mediaType, bool keepKnown);

  std::map<std::string, std::string, std::less<>> typeOf_;            // ".ext" -> bare type
  std::map<std::string, std::set<std::string>, std::less<>> extensions_;  // bare type -> ".ext"s
};

// The bare type of a media type ("image/png; charset=x" gives "image/png"): type "/" subtype,
// both tokens, letters lowered; parameters must be well formed. nullopt when it does not parse.
std::optional<std::string> bareMediaType(std::string_view mediaType);

// The registry of this host: the built-in table, then the first readable of
// "/usr/local/share/mime/globs2" and "/usr/share/mime/globs2", or else every readable
// mime.types file under /etc. Loaded once.
const mimeRegistry& hostMimeRegistry();

// The extension a pasted image of that type gets: the registry's first, or ".bin".
std::string pasteExtension(std::string_view mediaType);

}  // namespace corvane
