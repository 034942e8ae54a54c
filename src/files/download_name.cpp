/*
 * Cleans a name for a saved file in three passes over UTF-8. Backslashes become slashes and only
 * the last path element stays, then unwanted characters drop out, then white space is trimmed by
 * whole characters. contentDispositionAttachment builds both header forms from a name.
 */
#include "files/download_name.h"

#include "base/text.h"
#include "base/utf8.h"

namespace corvane {

namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD";

// Unicode white space (the White_Space property).
bool unicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The last element of a slash path: "" gives ".", slashes alone give "/".
std::string_view lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // "///" shrinks to "/" and stays as it is; "a/b/" shrinks to "a/b" and gives "b".
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string sanitizeDownloadName(std::string_view name) {
  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // Turning backslashes into slashes first lets "C:\dir\a.txt" end up as "a.txt".
  std::string_view last = lastElement(slashed);

  // Character by character: the ones that could end a header or a quoted name go.
  std::string kept;
  for (std::size_t i = 0; i < last.size();) {
    utf8Char ch = decodeUtf8(last, i);
    if (ch.length == 0) {
      kept += replacementChar;
      ++i;
      continue;
    }
    if (ch.codePoint != 0 && ch.codePoint != '\n' && ch.codePoint != '\r' && ch.codePoint != '"')
      kept.append(last.substr(i, ch.length));
    i += ch.length;
  }

  // White space off both ends, whole characters at a time.
  std::size_t begin = 0, end = kept.size();
  while (begin < end) {
    utf8Char ch = decodeUtf8(kept, begin);
    // A byte that decodes to nothing gives code point 0, which is not space, so the loop stops
    // instead of spinning on a zero length.
    if (!unicodeSpace(ch.codePoint)) break;
    begin += ch.length;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(kept[start]) & 0xC0) == 0x80) --start;
    utf8Char ch = decodeUtf8(std::string_view(kept).substr(0, end), start);
    if (ch.length != end - start || !unicodeSpace(ch.codePoint)) break;
    end = start;
  }
  return kept.substr(begin, end - begin);
}

std::string contentDispositionAttachment(std::string_view name) {
  std::string ascii;
  for (std::size_t i = 0; i < name.size();) {
    utf8Char ch = decodeUtf8(name, i);
    std::size_t len = ch.length == 0 ? 1 : ch.length;  // a stray byte is one character
    char32_t c = ch.length == 0 ? 0xFFFD : ch.codePoint;
    bool plain = c >= 32 && c <= 126 && c != '"' && c != ';' && c != '\\';
    ascii.push_back(plain ? static_cast<char>(c) : '_');
    i += len;
  }
  std::string_view core = ascii;
  while (!core.empty() && std::string_view("._ ").find(core.front()) != std::string_view::npos) core.remove_prefix(1);
  while (!core.empty() && std::string_view("._ ").find(core.back()) != std::string_view::npos) core.remove_suffix(1);
  if (core.empty()) ascii = "download";
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + urlPathEscape(name);
}

std::string urlPathEscape(std::string_view text) { return percentEncode(text); }

}  // namespace corvane
