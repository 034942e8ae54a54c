#include "files/upload_name.h"

#include "base/utf8.h"

namespace corvane {

namespace {

// The longest prefix of s that is at most max bytes and ends on a character boundary
// (s is valid UTF-8).
std::string_view cutUtf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// An extension is short; a dot far from the end is part of the name ("v1.2 release notes").
constexpr std::size_t extensionMax = 32;

}  // namespace

std::optional<std::string> cleanUploadName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    utf8Char ch = decodeUtf8(name, i);
    if (ch.length == 0) return std::nullopt;
    const char32_t c = ch.codePoint;
    if (c == '/') {
      out += '_';
    } else if (!(c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      out.append(name.substr(i, ch.length));
    }
    i += ch.length;
  }
  if (out.empty() || out == "." || out == "..") return std::string("upload");
  return std::string(cutUtf8(out, uploadNameMax));
}

uploadNameParts splitUploadName(std::string_view name) {
  std::string_view base = name, ext;
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= extensionMax) {
    // "x.tar.gz" numbers as "x-1.tar.gz".
    auto inner = name.rfind('.', dot - 1);
    if (inner != std::string_view::npos && inner > 0 && name.substr(inner, dot - inner) == ".tar") dot = inner;
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::size_t suffixRoom = 1 + std::to_string(uploadSuffixMax).size();
  base = cutUtf8(base, uploadNameMax - suffixRoom - ext.size());
  return {std::string(name), std::string(base), std::string(ext)};
}

std::string uploadNameAt(const uploadNameParts& parts, int n) {
  if (n == 0) return parts.name;
  return parts.base + "-" + std::to_string(n) + parts.extension;
}

std::string uploadPath(std::string_view dir, std::string_view name) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace corvane
