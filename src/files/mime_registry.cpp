/*
 * Maps file extensions to media types and back, for naming pasted files. A registry starts from
 * the built-in image rows. hostMimeRegistry then adds either the first readable shared-MIME globs2
 * file or every readable mime.types file, building the result once. Every media type passes
 * through bareMediaType, so lookups and entries meet in one lower-case type/subtype form without
 * parameters.
 */
#include "files/mime_registry.h"


#include "base/text.h"
#include "base/whole_file.h"

namespace corvane {

namespace {

// The image rows of the built-in table; the paste asks only for types beginning "image/".
constexpr std::pair<std::string_view, std::string_view> builtinTypes[] = {
    {".avif", "image/avif"}, {".gif", "image/gif"}, {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"},
    {".png", "image/png"},   {".svg", "image/svg+xml"}, {".webp", "image/webp"},
};

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// RFC 2045 token characters: printable ASCII but space and the tspecials.
bool tokenChar(char c) {
  // Bytes above 0x7F fail this test whether char is signed (negative, so at most ' ') or unsigned.
  if (c <= ' ' || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!tokenChar(c)) return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view skipSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

// One "; key=value" parameter at the start of s (value a token or a quoted string); the rest
// after it, or nullopt when it is malformed.
std::optional<std::string_view> skipParameter(std::string_view s) {
  s = skipSpace(s);
  if (s.empty() || s.front() != ';') return std::nullopt;
  s = skipSpace(s.substr(1));
  std::size_t k = 0;
  while (k < s.size() && tokenChar(s[k])) ++k;
  if (k == 0) return std::nullopt;
  s = skipSpace(s.substr(k));
  if (s.empty() || s.front() != '=') return std::nullopt;
  s = skipSpace(s.substr(1));
  if (!s.empty() && s.front() == '"') {
    // A backslash skips the next character, so an escaped quote does not end the string; a missing
    // closing quote makes the parameter malformed.
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return s.substr(i + 1);
      }
    }
    return std::nullopt;
  }
  std::size_t v = 0;
  while (v < s.size() && tokenChar(s[v])) ++v;
  if (v == 0) return std::nullopt;
  return s.substr(v);
}

// Splits a line at every run of white space.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !isSpace(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Lines end at "\n", with an optional "\r" before it.
template <class F>
void forEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // "a\r\n\nb" gives "a", "" and "b"; a final newline adds no empty line because the text is
    // empty after it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<std::string> bareMediaType(std::string_view mediaType) {
  // "Image/PNG; charset=x" splits into the base "Image/PNG" and the rest "; charset=x". The rest
  // must parse as parameters before "image/png" comes back.
  std::string_view base = mediaType.substr(0, mediaType.find(';'));
  std::string_view rest = mediaType.substr(base.size());
  base = trimSpace(base);
  std::size_t slash = base.find('/');
  // Both halves must be non-empty tokens, so "image/" and "png" fail.
  if (slash == std::string_view::npos || !isToken(base.substr(0, slash)) || !isToken(base.substr(slash + 1)))
    return std::nullopt;
  while (!skipSpace(rest).empty()) {
    // A trailing ";" alone is tolerated; any other leftover must be a whole parameter.
    if (trimSpace(rest) == ";") break;
    auto after = skipParameter(rest);
    if (!after) return std::nullopt;
    rest = *after;
  }
  return lowered(base);
}

mimeRegistry::mimeRegistry() {
  // Built-ins go in first; host lines added with keepKnown cannot replace them.
  for (auto [ext, type] : builtinTypes) add(ext, type, false);
}

void mimeRegistry::add(std::string_view extension, std::string_view mediaType, bool keepKnown) {
  auto bare = bareMediaType(mediaType);
  if (!bare) return;
  std::string ext = lowered(extension);
  // With keepKnown the first mapping of an extension stays, and later ones are ignored entirely,
  // in the reverse map too.
  if (keepKnown && typeOf_.contains(ext)) return;
  typeOf_[ext] = *bare;
  // The reverse map gathers every extension added for a type; firstExtension returns whichever one
  // the container yields first.
  extensions_[*bare].insert(std::move(ext));
}

void mimeRegistry::addGlobs2(std::string_view text) {
  forEachLine(text, [this](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    std::size_t a = line.find(':');
    if (a == std::string_view::npos || a == 0) return;
    std::size_t b = line.find(':', a + 1);
    if (b == std::string_view::npos) return;
    std::string_view type = line.substr(a + 1, b - a - 1);
    std::string_view pattern = line.substr(b + 1);
    pattern = pattern.substr(0, pattern.find(':'));  // flags and more fields may follow
    // A line like "50:image/png:*.png" yields the type "image/png" and the pattern "*.png", hence
    // the extension ".png". Patterns that are not a plain "*." suffix, or that hold more
    // wildcards, are skipped.
    if (pattern.size() < 3 || !pattern.starts_with("*.")) return;
    std::string_view ext = pattern.substr(1);
    if (ext.find_first_of("*?[") != std::string_view::npos) return;
    add(ext, type, true);
  });
}

void mimeRegistry::addMimeTypes(std::string_view text) {
  forEachLine(text, [this](std::string_view line) {
    auto parts = fields(line);
    // fields never returns an empty part, so front() is safe. A line is a type followed by its
    // extensions, and "#" starts a comment.
    if (parts.size() < 2 || parts[0].front() == '#') return;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].front() == '#') break;
      // keepKnown is false here, so a later line or file can replace an extension's type.
      add("." + std::string(parts[i]), parts[0], false);
    }
  });
}

std::optional<std::string> mimeRegistry::firstExtension(std::string_view mediaType) const {
  auto bare = bareMediaType(mediaType);
  if (!bare) return std::nullopt;
  auto it = extensions_.find(*bare);
  if (it == extensions_.end() || it->second.empty()) return std::nullopt;
  return *it->second.begin();
}

const mimeRegistry& hostMimeRegistry() {
  static const mimeRegistry registry = [] {
    mimeRegistry r;
    for (const char* globs : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"}) {
      if (auto text = readWholeFile(globs)) {
        r.addGlobs2(*text);
        // Once a globs2 file is read, the mime.types files are not consulted.
        return r;
      }
    }
    for (const char* types : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                              "/etc/httpd/conf/mime.types"}) {
      if (auto text = readWholeFile(types)) r.addMimeTypes(*text);
    }
    // With no readable file at all, only the built-in rows remain.
    return r;
  }();
  return registry;
}

std::string pasteExtension(std::string_view mediaType) {
  // ".bin" covers a malformed type as well as a type with no known extension.
  return hostMimeRegistry().firstExtension(mediaType).value_or(".bin");
}

}  // namespace corvane
